#include <cstddef>

#include "client/client.hpp"
#include "client/messages.hpp"
#include "console/input/prompted_input.hpp"
#include "console/program_end.hpp"
#include "console/screen/screen_output.hpp"
#include "console/text_operations.hpp"
#include "console/waits/console_waits.hpp"
#include "console/waits/signal_reactions.hpp"

namespace client {
namespace {

void createSocket(Client& client) {
    service::ServiceBinding& binding = client.binding;
    binding.input.ax = service::functionCode(service::SI_SOCKET);
    binding.input.cx = 1;
    binding.input.dx = 1;
    service::callService(binding);
    if (binding.output.ax != 0) {
        console::printLine(client.console, MSG_SOCKET_FAILED);
        reportCode(client, LABEL_CODE_COLON, binding.output.cx);
        console::endProgram(client.console);  // nothing exists yet that needs a teardown
    }
    binding.blockSegment = binding.output.cx;
    binding.blockOffset = binding.output.dx;
    client.socketOpen = true;
    console::printLine(client.console, MSG_SOCKET_CREATED);
}

// Port high byte, port low byte, then the four address bytes as typed. The port's text holds
// the low byte first, so its last byte comes first here.
console::Text remoteAddress(const Client& client) {
    const console::Text portBytes = console::int16Text(client.port);
    const console::Text port =
        console::joinText(console::rightText(portBytes, 1), console::leftText(portBytes, 1));
    return console::joinText(port, client.hostAddress);
}

// The connect's wait ended early for the console: output to write, keys, a signal. Ctrl+C
// typed at the terminal or Ctrl+Break gives the connect up, which closes the socket and ends
// with the break stop, as at a prompt; SIGTERM and SIGHUP end without a word; anything else
// lets the connect go on (other keys stay typed ahead for the session).
void awaitConnection(Client& client) {
    bool giveUp = false;
    try {
        giveUp = console::attendConsole(client.console);
    } catch (const console::TerminationRequest&) {
        shutdownService(client);  // as for a connect that failed: no SI_CLOSE, no word
        throw;
    }
    if (giveUp || console::keyTypedAhead(client.console, BREAK_KEY)) {
        closeSocket(client);
        shutdownService(client);
        console::breakStop(client.console);
    }
    service::ServiceBinding& binding = client.binding;
    binding.input.ax = service::functionCode(service::SI_CONNECT);
    binding.input.dx = 1;
    service::callService(binding);
}

void connectSocket(Client& client) {
    service::ServiceBinding& binding = client.binding;
    binding.input.ax = service::functionCode(service::SI_CONNECT);
    binding.input.dx = 1;  // CX still holds the 1 of SI_SOCKET
    const console::Text remote = remoteAddress(client);
    for (std::size_t i = 0; i < remote.size(); ++i)
        service::pokeBlock(binding, static_cast<std::uint16_t>(service::REMOTE_ADDRESS_OFFSET + i),
                           static_cast<std::uint8_t>(remote[i]));
    console::flushOutput(client.console);  // the connect may wait long: show what is printed
    service::callService(binding);
    while (binding.output.ax != 0 && binding.output.cx == service::CODE_STILL_CONNECTING)
        awaitConnection(client);
    if (binding.output.ax != 0) {
        client.socketOpen = false;
        try {
            console::reactToSignals(client.console);
        } catch (const console::TerminationRequest&) {
            // The connect was given up for SIGTERM or SIGHUP: the same teardown, no word.
            shutdownService(client);
            throw;
        }
        console::printLine(client.console, MSG_CONNECT_FAILED);
        reportCode(client, LABEL_CODE_COLON_BLANK, binding.output.cx);
        shutdownService(client);  // the socket was never connected: no SI_CLOSE on this path
        console::endProgram(client.console);
    }
    console::printLine(client.console, MSG_CONNECTED);
}

}  // namespace

void setupConnection(Client& client) {
    client.port = console::inputInteger(client.console, MSG_PORT_PROMPT);
    createSocket(client);
    connectSocket(client);
    service::ServiceBinding& binding = client.binding;
    binding.input.ax = service::functionCode(service::SI_NOWAIT);
    binding.input.dx = 1;
    service::callService(binding);  // the result is not looked at
    console::printLine(client.console, MSG_READY);
}

}  // namespace client
