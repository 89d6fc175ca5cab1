#include "client/client.hpp"
#include "client/messages.hpp"
#include "console/program_end.hpp"
#include "console/run_time_error.hpp"
#include "console/screen/screen_output.hpp"

namespace client {

void probeService(Client& client) {
    if (callFunction(client, service::SI_PROBE).cx == service::PROBE_ANSWER) return;
    console::printLine(client.console, MSG_PROBE_FAILED_1);
    console::printLine(client.console, MSG_PROBE_FAILED_2);
    console::endProgram(client.console);
}

namespace {

[[noreturn]] void runPhases(Client& client) {
    probeService(client);
    client.hostAddress = enterHostAddress(client);
    setupConnection(client);
    relay(client);
    endSession(client, Ending::Finished);
}

}  // namespace

// The one place that catches what ends the program on its way to main: a run-time error of a
// conversion stops with its report, SIGTERM and SIGHUP end the session without a word.
void runClient(Client& client) {
    try {
        runPhases(client);
    } catch (const console::RunTimeError& error) {
        console::raiseError(client.console, error);
    } catch (const console::TerminationRequest&) {
        endSession(client, Ending::Terminated);
    }
}

}  // namespace client
