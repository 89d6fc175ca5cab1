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

// The most key bytes one pass takes: AX of SI_SEND, a signed word, tells how many bytes were
// taken, and Enter may go out as two bytes.
constexpr std::size_t KEYS_MOST = 0x7FFF / 2;
// The most after a receive attempt that brought data, against the 200 bytes one receive
// takes: a partner that answers each key with up to 16 bytes (an echo, a shell's prompt) is
// received faster than it is sent to, so neither side's queues fill while the other waits.
constexpr std::size_t KEYS_WHILE_RECEIVING = service::RECEIVE_LIMIT / 16;

// The way of received bytes, in this order: the telnet layer with -t (its answers are sent
// before the next key), the log, the screen. bytes..bytes + readable may be read; count of
// them are the received ones.
[[gnu::noinline]] void passReceivedThroughLayers(Client& client, const std::uint8_t* bytes,
                                                 std::size_t count, std::size_t readable) {
    // What the telnet layer leaves, with room behind it that the printing may read, so that
    // it copies in blocks as from the data area; that room is set after the layer, so that
    // nothing read there is uninitialised.
    std::array<std::uint8_t, service::RECEIVE_LIMIT + console::SHORT_RUN> data;
    if (client.telnet) {
        count = takeReceived(*client.telnet, bytes,
                             std::min<std::size_t>(count, service::RECEIVE_LIMIT), data.data());
        std::fill(data.begin() + static_cast<std::ptrdiff_t>(count), data.end(), 0);
        bytes = data.data();
        readable = data.size();
    }
    if (client.options.logPath) console::logReceived(bytes, count);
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

// Without -t, -C and a log the bytes go straight to the screen, on every pass while data
// pours in: that way has no call frame of its own.
void passReceived(Client& client, const std::uint8_t* bytes, std::size_t count,
                  std::size_t readable) {
    if (client.telnet || client.options.crlf || client.options.logPath)
        passReceivedThroughLayers(client, bytes, count, readable);
    else
        console::printBytesAsItems(client.console, bytes, count, readable);
}

// The bytes a typed key goes out as: the telnet layer's encoding with -t; with -C, Enter (the
// one-byte key 13, typed or from redirected input) is CR LF; Ctrl+J stays a LF alone.
console::Text keyBytes(const Client& client, console::Text key) {
    if (client.telnet) return encodeKey(*client.telnet, key, client.options.crlf);
    if (client.options.crlf && key.size() == 1 && key[0] == '\r') key += '\n';
    return key;
}

// The same for keys typed ahead, one after the other in one string. 13 and 255 are one-byte
// keys there (no key number is either), so the keys between two Enters go out as one piece.
console::Text keysBytes(const Client& client, const console::Text& keys) {
    if (!client.telnet && !client.options.crlf) return keys;
    console::Text out;
    for (std::size_t start = 0; start < keys.size();) {
        const std::size_t enter = std::min(keys.find('\r', start), keys.size());
        if (enter > start) out += keyBytes(client, keys.substr(start, enter - start));
        if (enter == keys.size()) break;
        out += keyBytes(client, console::Text(1, '\r'));
        start = enter + 1;
    }
    return out;
}

// A receive attempt that ended the receiving: the partner's close, shown; a failure, reported
// with its code, which ends the session.
[[gnu::noinline]] Received receiveEnded(Client& client, std::uint16_t code) {
    if (code == service::CODE_PARTNER_CLOSED) {
        console::printLine(client.console, MSG_PARTNER_CLOSED);
        return Received::Closed;
    }
    console::printLine(client.console, MSG_READ_FAILED);
    reportCode(client, LABEL_CODE_COLON, code);
    endSession(client, Ending::Failed);
}

// Received bytes that wrap at the end of the service's segment, printed from a copy.
[[gnu::noinline]] void passReceivedCopied(Client& client, std::size_t count) {
    std::array<std::uint8_t, service::RECEIVE_LIMIT> scratch;
    const service::BlockView view =
        service::viewBlockBytes(client.binding, service::DATA_OFFSET, count, scratch.data());
    passReceived(client, view.bytes, count, view.readable);
}

// One receive attempt of at most 200 bytes. Closed: the partner closed; the session ends
// after this pass.
Received receiveOnce(Client& client) {
    const service::RegisterBlock& out =
        callFunction(client, service::SI_RECV, service::RECEIVE_LIMIT);
    const std::int16_t count = service::asSigned(out.ax);
    if (count == -1) {
        // Nothing yet, the answer of every quiet pass: on the way of a lone key after a wait.
        if (out.cx == service::CODE_NOTHING_YET) return Received::Nothing;
        return receiveEnded(client, out.cx);
    }
    if (count > 0) {
        // Printed from the data area where it lies, with what follows it in the segment
        // readable; copied only when it wraps at the end of the service's segment.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(count), service::RECEIVE_LIMIT);
        const service::BlockView view =
            service::viewBlockBytesInPlace(client.binding, service::DATA_OFFSET, n);
        if (view.bytes != nullptr)
            passReceived(client, view.bytes, n, view.readable);
        else
            passReceivedCopied(client, n);
    }
    return Received::Data;
}

// Offers the keys until the service has taken all of them; a send that takes fewer
// bytes (or none) is no failure, the rest is offered again. The service waits for a partner
// that does not read, and its wait ends early when the console has something to do: output,
// keys, signals are taken care of between the offers. A Ctrl+] typed meanwhile ends the
// session, dropping the rest; the other keys stay buffered, to be sent after it. False when
// the session ends so. The wait also ends when received data waits: it is taken (and shown)
// before the rest is offered again, since a partner that sends back what it gets (an echo)
// reads on only once its own sends have been taken. partnerOpen turns false when one of those
// receive attempts finds the partner closed; after that nothing more is received.
bool sendKeys(Client& client, console::Text key, bool& partnerOpen) {
    while (console::textLength(key) != 0) {
        const int length = console::textLength(key);
        service::pokeBlockBytes(client.binding, service::DATA_OFFSET,
                                reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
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
        if (taken == 0 && partnerOpen) partnerOpen = receiveOnce(client) != Received::Closed;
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

// One pass: a receive attempt, then the key poll and the send of its keys. False once the
// session ends: Ctrl+], or the partner closed (the keys of this pass still go out).
bool relayPass(Client& client) {
    const Received received = receiveOnce(client);
    bool partnerOpen = received != Received::Closed;
    if (client.telnet && !client.telnet->answers.empty() &&
        !sendKeys(client, std::exchange(client.telnet->answers, {}), partnerOpen))
        return false;  // Ctrl+] while the answers waited
    // Keys typed ahead (a paste) go out together; while data arrives only a few per pass, so
    // that receiving stays ahead of a partner that sends back what it gets.
    const console::KeyEvent polled = console::pollKeys(
        client.console, received == Received::Data ? KEYS_WHILE_RECEIVING : KEYS_MOST, ESCAPE_KEY);
    endAtInputEnd(client, polled);
    const console::Text& key = polled.key;
    bool goesOn = true;
    if (console::textLength(key) == 0) {
        // Nothing came either way: sleep until the socket or the keyboard has something. A
        // wake-up that found the socket with nothing is told to the service, whose next receive
        // attempt then answers without asking the kernel again.
        if (received == Received::Nothing &&
            console::waitForActivity(client.console, client.binding.service.readinessHandle()))
            client.binding.service.readinessFoundQuiet();
    } else if (key.size() == 1 && static_cast<std::uint8_t>(key[0]) == ESCAPE_KEY) {
        goesOn = false;  // Ctrl+] ends the session and is not sent
    } else if (!sendKeys(client, keysBytes(client, key), partnerOpen)) {
        goesOn = false;  // Ctrl+] while the send waited
    }
    console::flushIfDue(client.console);
    console::waitForOutputRoom(client.console);
    return goesOn && partnerOpen;
}

}  // namespace

void relay(Client& client) {
    if (client.options.telnet)
        client.telnet = makeTelnetLayer(client.console.screen.width, client.console.screen.height);
    while (relayPass(client)) {
    }
}

}  // namespace client
