#include <cstdint>

#include "client/client.hpp"
#include "client/messages.hpp"
#include "console/input/prompted_input.hpp"
#include "console/program_end.hpp"
#include "console/screen/screen_output.hpp"
#include "console/text_operations.hpp"
#include "console/waits/console_waits.hpp"

namespace client {
namespace {

void createSocket(Client& client) {
    const service::RegisterBlock& out =
        callFunction(client, service::SI_SOCKET, service::SOCKET_KIND_STREAM);
    if (out.ax != 0) {
        console::printLine(client.console, MSG_SOCKET_FAILED);
        reportCode(client, LABEL_CODE_COLON, out.cx);
        console::endProgram(client.console);  // nothing exists yet that needs a teardown
    }
    client.binding.blockSegment = out.cx;
    client.binding.blockOffset = out.dx;
    client.stage = Stage::Connecting;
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
// with the break stop, as at a prompt; SIGTERM and SIGHUP end the session (the driver's
// teardown); anything else lets the connect go on (other keys stay typed ahead for the
// session).
const service::RegisterBlock& awaitConnection(Client& client) {
    const bool giveUp = console::attendConsole(client.console);
    if (giveUp || console::keyTypedAhead(client.console, BREAK_KEY))
        endSession(client, Ending::GivenUp);
    return callFunction(client, service::SI_CONNECT, service::SOCKET_KIND_STREAM);
}

// CX names the kind of socket again, as SI_SOCKET had it.
void connectSocket(Client& client) {
    const console::Text remote = remoteAddress(client);
    service::pokeBlockBytes(client.binding, service::REMOTE_ADDRESS_OFFSET,
                            reinterpret_cast<const std::uint8_t*>(remote.data()), remote.size());
    console::flushOutput(client.console);  // the connect may wait long: show what is printed
    const service::RegisterBlock* out =
        &callFunction(client, service::SI_CONNECT, service::SOCKET_KIND_STREAM);
    while (out->ax != 0 && out->cx == service::CODE_STILL_CONNECTING)
        out = &awaitConnection(client);
    if (out->ax != 0) {
        // A connect given up for SIGTERM or SIGHUP ends the session without a word.
        console::reactToSignals(client.console);
        console::printLine(client.console, MSG_CONNECT_FAILED);
        reportCode(client, LABEL_CODE_COLON_BLANK, out->cx);
        endSession(client, Ending::NotConnected);  // never connected: no SI_CLOSE on this path
    }
    client.stage = Stage::Connected;
    console::printLine(client.console, MSG_CONNECTED);
}

}  // namespace

void setupConnection(Client& client) {
    client.port = console::inputInteger(client.console, MSG_PORT_PROMPT);
    createSocket(client);
    connectSocket(client);
    (void)callFunction(client, service::SI_NOWAIT);  // the result is not looked at
    console::printLine(client.console, MSG_READY);
}

}  // namespace client
