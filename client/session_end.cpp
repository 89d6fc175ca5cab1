/*
 * Every request to the socket service goes through one register block, and the session's stage
 * decides what must be taken down. An ordinary ending closes the socket, shuts the service down
 * and ends the program, in that order; endSession does not return.
 */
#include "client/client.hpp"
#include "client/messages.hpp"
#include "console/program_end.hpp"
#include "console/screen/screen_output.hpp"

namespace client {

// Without cx the register keeps its earlier value. The result refers to the binding's one output
// block, so read it before the next call.
const service::RegisterBlock& callFunction(Client& client, service::ServiceFunction function,
                                           std::optional<std::uint16_t> cx) {
    service::RegisterBlock& in = client.binding.input;
    in.ax = service::functionCode(function);
    if (cx) in.cx = *cx;
    if (service::namesSocket(function)) in.dx = service::SOCKET_HANDLE;
    service::callService(client.binding);
    return client.binding.output;
}

void reportCode(Client& client, std::string_view label, std::uint16_t code) {
    console::printText(client.console, label);
    console::printIntegerLine(client.console, service::asSigned(code));
}

void shutdownService(Client& client) {
    (void)callFunction(client, service::SI_SHUTDOWN);  // the result is not looked at
    // Set whatever the service answered, so a later Terminated ending does not shut down again.
    client.stage = Stage::Dialogue;
}

void closeSocket(Client& client) {
    const service::RegisterBlock& out = callFunction(client, service::SI_CLOSE);
    if (out.ax == 0) {
        client.stage = Stage::Dialogue;
        return;
    }
    console::printLine(client.console, MSG_CLOSE_FAILED);
    reportCode(client, LABEL_CODE_COLON, out.cx);
    shutdownService(client);
    console::endProgram(client.console);
}

void endSession(Client& client, Ending ending) {
    // Terminated shows no message here and undoes only what the stage says is up.
    if (ending == Ending::Terminated) {
        if (client.stage == Stage::Connected) (void)callFunction(client, service::SI_CLOSE);
        if (client.stage != Stage::Dialogue) shutdownService(client);
        console::endProgram(client.console);
    }
    if (ending != Ending::NotConnected) closeSocket(client);  // a refusal ends the program there
    shutdownService(client);
    if (ending == Ending::Finished) console::printLine(client.console, MSG_SESSION_ENDED);
    if (ending == Ending::GivenUp) console::breakStop(client.console);
    console::endProgram(client.console);
}

}  // namespace client
