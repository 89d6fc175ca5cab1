#include "console/keys/key_poll.hpp"

#include <algorithm>
#include <string_view>

#include "console/keys/console_signals.hpp"
#include "console/keys/key_decoder.hpp"
#include "console/screen/screen_output.hpp"

namespace console {
namespace {

constexpr std::size_t READ_CHUNK = 4096;

std::string_view unread(const KeyboardBuffer& kb) {
    return std::string_view(kb.pending).substr(kb.start);
}

void consume(KeyboardBuffer& kb, std::size_t length) {
    kb.start += length;
    if (kb.start >= kb.pending.size()) {
        kb.pending.clear();
        kb.start = 0;
        kb.scanned = 0;
    } else if (kb.start > kb.pending.size() / 2) {
        kb.pending.erase(0, kb.start);
        kb.scanned = kb.scanned > kb.start ? kb.scanned - kb.start : 0;
        kb.start = 0;
    }
}

std::size_t readInto(Console& c, std::size_t size) {
    KeyboardBuffer& kb = c.keyboard;
    char chunk[READ_CHUNK];
    const InputRead got = c.device.readInput(chunk, std::min(size, READ_CHUNK));
    const std::size_t count = std::min(got.count, size);
    if (count > 0) {
        const std::uint64_t now = c.device.nowMs();
        // A sequence being skipped that got no byte for the escape timeout is given up: what
        // comes now is decoded afresh, so an unterminated string cannot swallow the keys.
        if (kb.skip.kind != SequenceSkip::Kind::None && now - kb.lastByteMs >= ESC_TIMEOUT_MS)
            kb.skip = {};
        kb.pending.append(chunk, count);
        kb.lastByteMs = now;
    }
    if (got.ended) kb.ended = true;
    if (got.error != 0) kb.error = got.error;
    return count;
}

int escapeWaitMs(Console& c) {
    const std::uint64_t due = c.keyboard.lastByteMs + ESC_TIMEOUT_MS;
    const std::uint64_t now = c.device.nowMs();
    return now >= due ? 0 : static_cast<int>(due - now);
}

// Decodes the front key and uses up its bytes; the start of a sequence still arriving stays
// buffered (what is skipped of a long one is used up at once).
DecodedKey takeDecoded(Console& c) {
    KeyboardBuffer& kb = c.keyboard;
    const DecodedKey d =
        decodeFront(unread(kb), escapeWaitMs(c) == 0, kb.eraseCharacter, kb.skip, kb.typedCharset);
    consume(kb, d.length);
    return d;
}

// Whether the bytes held are only the start of a sequence still arriving. Decodes a copy of
// the skip state, so nothing is used up.
bool holdsPartialSequence(const KeyboardBuffer& kb) {
    SequenceSkip skip = kb.skip;
    return decodeFront(unread(kb), false, kb.eraseCharacter, skip, kb.typedCharset).partial;
}

// The poll drops the lost key code and key numbers that name no key.
bool givesKey(const DecodedKey& d) {
    if (d.key.size() == 1) return static_cast<std::uint8_t>(d.key[0]) != LOST_KEY_CODE;
    return d.key.size() == 2 && isKeyNumber(static_cast<std::uint8_t>(d.key[1]));
}

Text takeByte(KeyboardBuffer& kb) {
    Text key(1, kb.pending[kb.start]);
    consume(kb, 1);
    return key;
}

// A terminal does not end while it is there: an end or a failed read means it is gone, which
// ends the program like a hangup.
void checkTerminalThere(Console& c) {
    if (!c.keyboard.ended && c.keyboard.error == 0) return;
    c.terminating = true;
    throw TerminationRequest{};
}

KeyEvent endOfInput(const KeyboardBuffer& kb) {
    if (kb.error != 0) return {KeyEvent::Kind::Failed, {}, kb.error};
    return {KeyEvent::Kind::Ended, {}};
}

bool inputSettled(const KeyboardBuffer& kb) { return kb.ended || kb.error != 0; }

// Writes what is gathered, then waits for input or a signal. Returns true on Ctrl+Break.
bool waitForInput(Console& c, int timeoutMs) {
    flushOutput(c);
    if ((c.device.waitReady(timeoutMs, -1) & READY_SIGNAL) == 0) return false;
    return serviceSignals(c);
}

// A pipe that has no byte yet gives Nothing: the relay loop then waits for the input and the
// socket together, so that what the partner sends is drawn meanwhile. A file never waits.
KeyEvent pollRedirected(Console& c) {
    serviceSignals(c);  // Ctrl+Break gives no key in the poll
    KeyboardBuffer& kb = c.keyboard;
    readAvailable(c);
    if (!unread(kb).empty()) return {KeyEvent::Kind::Key, takeByte(kb)};
    if (inputSettled(kb)) return endOfInput(kb);
    return {};
}

KeyEvent readRedirectedKey(Console& c) {
    KeyboardBuffer& kb = c.keyboard;
    for (;;) {
        if (serviceSignals(c)) return {KeyEvent::Kind::Break, {}};
        readAvailable(c);
        if (!unread(kb).empty()) return {KeyEvent::Kind::Key, takeByte(kb)};
        if (inputSettled(kb)) return endOfInput(kb);
        if (waitForInput(c, -1)) return {KeyEvent::Kind::Break, {}};
    }
}

}  // namespace

void readAvailable(Console& c, std::size_t limit) {
    KeyboardBuffer& kb = c.keyboard;
    if (inputSettled(kb)) return;
    if (!c.inputIsConsole) {
        if (unread(kb).empty()) readInto(c, 1);
        return;
    }
    if (c.device.inputMayBeThere())
        while (kb.pending.size() - kb.start < limit && !inputSettled(kb))
            if (readInto(c, READ_CHUNK) == 0) break;
    // A full buffer must not end every wait of the socket service at once.
    const bool wanted = kb.pending.size() - kb.start < KEYBOARD_WAIT_LIMIT;
    if (wanted != kb.inputWanted) {
        kb.inputWanted = wanted;
        c.device.wantInput(wanted);
    }
}

KeyEvent pollKey(Console& c) {
    if (!c.inputIsConsole) return pollRedirected(c);
    // A Ctrl+Break leaves only the empty code, which the poll skips: it goes on to the keys.
    serviceSignals(c);
    readAvailable(c);
    if (unread(c.keyboard).empty()) {
        checkTerminalThere(c);
        return {};
    }
    const DecodedKey d = takeDecoded(c);
    if (d.partial || !givesKey(d)) return {};
    return {KeyEvent::Kind::Key, d.key};
}

KeyEvent pollKeys(Console& c, std::size_t limit, std::uint8_t stop) {
    if (!c.inputIsConsole) return pollRedirected(c);
    serviceSignals(c);
    readAvailable(c);
    KeyboardBuffer& kb = c.keyboard;
    if (unread(kb).empty()) {
        checkTerminalThere(c);
        return {};
    }
    const bool expired = escapeWaitMs(c) == 0;
    Text run;
    while (!unread(kb).empty() && run.size() < limit) {
        const std::string_view bytes = unread(kb);
        // Plain characters, the bulk of a paste, are their own keys: taken as they stand.
        const std::size_t plain =
            kb.skip.kind == SequenceSkip::Kind::None
                ? plainKeyRun(bytes.substr(0, limit - run.size()), kb.eraseCharacter, stop)
                : 0;
        if (plain > 0) {
            run.append(bytes.substr(0, plain));
            consume(kb, plain);
            continue;
        }
        SequenceSkip skip = kb.skip;
        const DecodedKey d = decodeFront(bytes, expired, kb.eraseCharacter, skip, kb.typedCharset);
        const bool stops = d.key.size() == 1 && static_cast<std::uint8_t>(d.key[0]) == stop;
        // The stop key, and a key that would pass the limit, are left for the next poll.
        if (!run.empty() && (stops || run.size() + d.key.size() > limit)) break;
        kb.skip = skip;
        consume(kb, d.length);
        if (d.partial) break;
        if (givesKey(d)) run += d.key;
        if (stops) break;
    }
    if (run.empty()) return {};
    return {KeyEvent::Kind::Key, run};
}

KeyEvent readKey(Console& c) {
    if (!c.inputIsConsole) return readRedirectedKey(c);
    for (;;) {
        if (serviceSignals(c)) return {KeyEvent::Kind::Break, {}};
        readAvailable(c);
        int timeoutMs = -1;
        if (!unread(c.keyboard).empty()) {
            const DecodedKey d = takeDecoded(c);
            if (!d.partial) {
                if (!d.key.empty()) return {KeyEvent::Kind::Key, d.key};
                continue;  // a sequence with no key: wait for the next one
            }
            timeoutMs = escapeWaitMs(c);
        } else {
            checkTerminalThere(c);
        }
        if (waitForInput(c, timeoutMs)) return {KeyEvent::Kind::Break, {}};
    }
}

bool keyWaiting(Console& c) {
    readAvailable(c);
    return !unread(c.keyboard).empty();
}

void discardTypeAhead(Console& c) {
    if (!c.inputIsConsole) return;
    readAvailable(c);
    KeyboardBuffer& kb = c.keyboard;
    while (!unread(kb).empty()) {
        const DecodedKey d =
            decodeFront(unread(kb), false, kb.eraseCharacter, kb.skip, kb.typedCharset);
        consume(kb, d.length);
        if (d.partial) return;
    }
}

void waitForActivity(Console& c, int descriptor) {
    const KeyboardBuffer& kb = c.keyboard;
    int timeoutMs = -1;
    if (!unread(kb).empty()) {
        if (!c.inputIsConsole) return;
        if (!holdsPartialSequence(kb)) return;
        timeoutMs = escapeWaitMs(c);
        if (timeoutMs == 0) return;  // the next poll settles the sequence
    } else if (inputSettled(kb)) {
        return;  // the next poll acts on the end
    }
    flushOutput(c);
    c.device.waitReady(timeoutMs, descriptor);
    serviceSignals(c);
}

void waitForOutputRoom(Console& c) {
    while (c.device.streamBacklog() > STREAM_BACKLOG_LIMIT && unread(c.keyboard).empty() &&
           !inputSettled(c.keyboard)) {
        const unsigned ready = c.device.waitReady(-1, -1);
        serviceSignals(c);
        if ((ready & READY_INPUT) != 0) return;
    }
}

bool attendConsole(Console& c) {
    flushOutput(c);
    c.device.waitReady(0, -1);  // sees the keys that ended the wait, writes what can be written
    if (c.inputIsConsole) readAvailable(c, KEYBOARD_WAIT_LIMIT);
    return serviceSignals(c);
}

bool keyTypedAhead(Console& c, std::uint8_t code) {
    KeyboardBuffer& kb = c.keyboard;
    if (!c.inputIsConsole) return false;
    if (kb.scanFor != code || kb.scanned <= kb.start) {
        kb.scanFor = code;
        kb.scanned = kb.start;
        kb.scanSkip = kb.skip;
    }
    const std::string_view bytes(kb.pending);
    while (kb.scanned < bytes.size()) {
        const DecodedKey d = decodeFront(bytes.substr(kb.scanned), false, kb.eraseCharacter,
                                         kb.scanSkip, kb.typedCharset);
        kb.scanned += d.length;
        if (d.partial || d.length == 0) return false;  // looked at again once more has come
        if (d.key.size() == 1 && static_cast<std::uint8_t>(d.key[0]) == code) return true;
    }
    return false;
}

}  // namespace console
