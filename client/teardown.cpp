/*
 * Closes the socket and shuts the service down through the binding's register blocks, clearing
 * socketOpen on both ways out of closeSocket.
 */
#include "client/client.hpp"
#include "client/messages.hpp"
#include "console/program_end.hpp"
#include "console/screen/screen_output.hpp"

namespace client {

// The code is shown as a signed word, so 65535 prints as -1.
void reportCode(Client& client, std::string_view label, std::uint16_t code) {
    console::printText(client.console, label);
    console::printIntegerLine(client.console, service::asSigned(code));
}

void shutdownService(Client& client) {
    client.binding.input.ax = service::functionCode(service::SI_SHUTDOWN);
    service::callService(client.binding);  // the result is not looked at
    client.socketOpen = false;
}

void closeSocket(Client& client) {
    service::RegisterBlock& in = client.binding.input;
    in.ax = service::functionCode(service::SI_CLOSE);
    in.dx = 1;
    service::callService(client.binding);
    // An ax of 0 means closed; otherwise cx holds the code, read before shutdownService makes its
    // own call.
    if (client.binding.output.ax == 0) {
        client.socketOpen = false;
        return;
    }
    console::printLine(client.console, MSG_CLOSE_FAILED);
    reportCode(client, LABEL_CODE_COLON, client.binding.output.cx);
    shutdownService(client);
    console::endProgram(client.console);
}

}  // namespace client
