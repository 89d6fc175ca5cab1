#include <algorithm>
#include <array>
#include <cstddef>
#include <source_location>
#include <utility>

#include "client/client.hpp"
#include "client/messages.hpp"
#include "console/program_end.hpp"
#include "console/run_time_error.hpp"
#include "console/screen/screen_output.hpp"
#include "console/stream/stream_scans.hpp"
#include "console/terminal/session_log.hpp"
#include "console/text_operations.hpp"
#include "console/waits/console_waits.hpp"

namespace client {
namespace {

enum class Received { Data, Nothing, Closed };

// The way of received bytes, in this order: the telnet layer with -t (its answers are sent
// before the next key), the log, the screen. bytes..bytes + readable may be read; count of
// them are the received ones.
void passReceived(Client& client, const std::uint8_t* bytes, std::size_t count,
                  std::size_t readable) {
    // What the telnet layer leaves, with room behind it that the printing may read, so that
    // it copies in blocks as from the data area.
    std::array<std::uint8_t, service::RECEIVE_LIMIT + console::SHORT_RUN> data;
    if (client.telnet) {
        data.fill(0);
        count = takeReceived(*client.telnet, bytes,
                             std::min<std::size_t>(count, service::RECEIVE_LIMIT), data.data());
        bytes = data.data();
        readable = data.size();
    }
    console::logReceived(bytes, count);
    // The NVT's text ends its lines with CR LF as well.
    if (!client.options.crlf && !client.telnet) {
        console::printBytesAsItems(client.console, bytes, count, readable);
        return;
    }
    pairLineEnds(client.lineEnds, bytes, count, readable,
                 [&](const std::uint8_t* run, std::size_t length, std::size_t runReadable) {
                     console::printBytesAsItems(client.console, run, length, runReadable);
                 });
}

// The bytes a typed key goes out as: the telnet layer's encoding with -t; with -C, Enter (the
// one-byte key 13, typed or from redirected input) is CR LF; Ctrl+J stays a LF alone.
console::Text keyBytes(const Client& client, console::Text key) {
    if (client.telnet) return encodeKey(*client.telnet, key, client.options.crlf);
    if (client.options.crlf && key.size() == 1 && key[0] == '\r') key += '\n';
    return key;
}

// One receive attempt of at most 200 bytes. Closed: the partner closed; the session ends
// after this pass.
Received receiveOnce(Client& client) {
    const service::RegisterBlock& out =
        callFunction(client, service::SI_RECV, service::RECEIVE_LIMIT);
    const std::int16_t count = service::asSigned(out.ax);
    if (count == -1) {
        const std::uint16_t code = out.cx;
        if (code == service::CODE_NOTHING_YET) return Received::Nothing;
        if (code == service::CODE_PARTNER_CLOSED) {
            console::printLine(client.console, MSG_PARTNER_CLOSED);
            return Received::Closed;
        }
        console::printLine(client.console, MSG_READ_FAILED);
        reportCode(client, LABEL_CODE_COLON, code);
        endSession(client, Ending::Failed);
    }
    if (count > 0) {
        // Printed from the data area where it lies, with what follows it in the segment
        // readable; copied only when it wraps at the end of the service's segment.
        std::array<std::uint8_t, service::RECEIVE_LIMIT> scratch;
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(count), scratch.size());
        const service::BlockView view =
            service::viewBlockBytes(client.binding, service::DATA_OFFSET, n, scratch.data());
        passReceived(client, view.bytes, n, view.readable);
    }
    return Received::Data;
}

// Offers the key string until the service has taken all of it; a send that takes fewer
// bytes (or none) is no failure, the rest is offered again. The service waits for a partner
// that does not read, and its wait ends early when the console has something to do: output,
// keys, signals are taken care of between the offers. A Ctrl+] typed meanwhile ends the
// session, dropping the rest; the other keys stay buffered, to be sent after it. False when
// the session ends so.
bool sendKey(Client& client, console::Text key) {
    while (console::textLength(key) != 0) {
        const int length = console::textLength(key);
        for (std::size_t i = 0; i < key.size(); ++i)
            service::pokeBlock(client.binding, static_cast<std::uint16_t>(service::DATA_OFFSET + i),
                               static_cast<std::uint8_t>(key[i]));
        const service::RegisterBlock& out =
            callFunction(client, service::SI_SEND, static_cast<std::uint16_t>(length));
        const std::int16_t taken = service::asSigned(out.ax);
        if (taken < 0) {
            console::printLine(client.console, MSG_WRITE_FAILED);
            reportCode(client, LABEL_CODE, out.cx);
            endSession(client, Ending::Failed);
        }
        // A service claiming more than it was offered has taken everything.
        key = taken >= length ? console::Text() : console::midText(key, taken + 1);
        if (console::textLength(key) == 0) break;
        console::attendConsole(client.console);  // Ctrl+Break gives nothing here
        if (console::keyTypedAhead(client.console, ESCAPE_KEY)) return false;
    }
    return true;
}

// Redirected standard input that has ended ends the program here, without the teardown and
// without the closing message; a failed read of it stops the program with its device error.
void endAtInputEnd(Client& client, const console::KeyEvent& polled) {
    if (polled.kind == console::KeyEvent::Kind::Ended) console::endProgram(client.console);
    if (polled.kind == console::KeyEvent::Kind::Failed)
        console::raiseError(client.console, polled.error,
                            console::errorAddress(std::source_location::current()));
}

// One pass: a receive attempt, then the key poll and the send of its key. False once the
// session ends: Ctrl+], or the partner closed (the key of this pass still goes out).
bool relayPass(Client& client) {
    const Received received = receiveOnce(client);
    bool goesOn = received != Received::Closed;
    if (client.telnet && !client.telnet->answers.empty() &&
        !sendKey(client, std::exchange(client.telnet->answers, {})))
        return false;  // Ctrl+] while the answers waited
    const console::KeyEvent polled = console::pollKey(client.console);
    endAtInputEnd(client, polled);
    const console::Text& key = polled.key;
    if (console::textLength(key) == 0) {
        // Nothing came either way: sleep until the socket or the keyboard has something.
        if (received == Received::Nothing)
            console::waitForActivity(client.console, client.binding.service.readinessHandle());
    } else if (key.size() == 1 && static_cast<std::uint8_t>(key[0]) == ESCAPE_KEY) {
        goesOn = false;  // Ctrl+] ends the session and is not sent
    } else if (!sendKey(client, keyBytes(client, key))) {
        goesOn = false;  // Ctrl+] while the send waited
    }
    console::flushIfDue(client.console);
    console::waitForOutputRoom(client.console);
    return goesOn;
}

}  // namespace

void relay(Client& client) {
    if (client.options.telnet)
        client.telnet = makeTelnetLayer(client.console.screen.width, client.console.screen.height);
    while (relayPass(client)) {
    }
}

}  // namespace client
