#include "client/client.hpp"
#include "client/messages.hpp"
#include "console/program_end.hpp"
#include "console/run_time_error.hpp"
#include "console/screen/screen_output.hpp"

namespace client {

void probeService(Client& client) {
    client.binding.input.ax = service::functionCode(service::SI_PROBE);
    service::callService(client.binding);
    if (client.binding.output.cx == service::PROBE_ANSWER) return;
    console::printLine(client.console, MSG_PROBE_FAILED_1);
    console::printLine(client.console, MSG_PROBE_FAILED_2);
    console::endProgram(client.console);
}

namespace {

// SIGTERM or SIGHUP: an open socket is closed, no message, no key wait.
[[noreturn]] void terminateQuietly(Client& client) {
    if (client.socketOpen) {
        service::RegisterBlock& in = client.binding.input;
        in.ax = service::functionCode(service::SI_CLOSE);
        in.dx = 1;
        service::callService(client.binding);
        shutdownService(client);
    }
    console::endProgram(client.console);
}

[[noreturn]] void runPhases(Client& client) {
    probeService(client);
    client.hostAddress = enterHostAddress(client);
    setupConnection(client);
    relay(client);
    closeSocket(client);  // a refused close ends the program inside, after its SI_SHUTDOWN
    shutdownService(client);
    console::printLine(client.console, MSG_SESSION_ENDED);
    console::endProgram(client.console);
}

}  // namespace

void runClient(Client& client) {
    try {
        runPhases(client);
    } catch (const console::RunTimeError& error) {
        console::raiseError(client.console, error);
    } catch (const console::TerminationRequest&) {
        terminateQuietly(client);
    }
}

}  // namespace client
