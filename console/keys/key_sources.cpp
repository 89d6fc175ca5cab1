#include "console/keys/key_sources.hpp"

#include <algorithm>
#include <string_view>

#include "console/keys/key_decoder.hpp"
#include "console/run_time_error.hpp"

namespace console {
namespace {

constexpr std::size_t READ_CHUNK = 4096;
constexpr std::uint8_t NUL_STAND_IN = 254;  // a byte 0 of redirected input, to the line editor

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
    // The clock read first: a read that takes everything marks the terminal empty at the
    // clock's value, and one read before it would have the next pass ask the terminal again.
    const std::uint64_t now = c.device.nowMs();
    const InputRead got = c.device.readInput(chunk, std::min(size, READ_CHUNK));
    const std::size_t count = std::min(got.count, size);
    if (count > 0) {
        // A sequence being skipped that got no byte for the escape timeout is given up: what
        // comes now is decoded afresh, so an unterminated string cannot swallow the keys.
        if (kb.skip.kind != SequenceSkip::Kind::None && now - kb.lastByteMs >= ESC_TIMEOUT_MS)
            kb.skip = {};
        allocating(ERROR_OUT_OF_MEMORY, [&] { kb.pending.append(chunk, count); });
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

// The codes a key poll drops: LOST_KEY_CODE, and key numbers that give no key string.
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

// Redirected standard input: read one byte at a time, and only when the buffer is empty, so
// that no byte is taken from standard input before it is used. Every byte is a key as it
// stands; nothing is typed ahead. A pipe that has no byte yet gives Nothing: the relay loop
// then waits for the input and the socket together, so that what the partner sends is drawn
// meanwhile. A file never waits.
class RedirectedKeys final : public KeySource {
public:
    void readAvailable(Console& c, std::size_t) const override {
        if (!inputSettled(c.keyboard) && unread(c.keyboard).empty()) readInto(c, 1);
    }
    KeyEvent pollKey(Console& c) const override {
        KeyboardBuffer& kb = c.keyboard;
        readAvailable(c, 1);
        if (!unread(kb).empty()) return {KeyEvent::Kind::Key, takeByte(kb)};
        if (inputSettled(kb)) return endOfInput(kb);
        return {};
    }
    KeyEvent pollKeys(Console& c, std::size_t, std::uint8_t) const override { return pollKey(c); }
    KeyEvent nextKey(Console& c, int& waitMs) const override {
        waitMs = -1;
        return pollKey(c);
    }
    int idleWaitMs(Console& c) const override {
        return unread(c.keyboard).empty() && !inputSettled(c.keyboard) ? -1 : 0;
    }
    void readHeldUp(Console&) const override {}
    void discardTypeAhead(Console&) const override {}
    bool keyTypedAhead(Console&, std::uint8_t) const override { return false; }
    // A line feed is ignored; a byte 0 is placed as NUL_STAND_IN, since the line never holds 0.
    Text editorKey(const Text& key) const override {
        if (key.size() != 1) return key;
        if (key[0] == '\n') return {};
        if (key[0] == '\0') return Text(1, static_cast<char>(NUL_STAND_IN));
        return key;
    }
    bool nothingTypedAhead(Console&) const override { return false; }
};

// The terminal: read in chunks, decoded into PC keys; a sequence still arriving waits for its
// rest up to the escape timeout.
class TerminalKeys final : public KeySource {
public:
    void readAvailable(Console& c, std::size_t limit) const override {
        if (readDue(c)) readChunks(c, limit);
    }
    KeyEvent pollKey(Console& c) const override {
        readAvailable(c, KEYBOARD_READ_LIMIT);
        if (unread(c.keyboard).empty()) {
            checkTerminalThere(c);
            return {};
        }
        const DecodedKey d = takeDecoded(c);
        if (d.partial || !givesKey(d)) return {};
        return {KeyEvent::Kind::Key, d.key};
    }
    // While data pours in, the relay polls on every pass and nearly always finds nothing: no
    // key buffered and no read due. That answer comes first, before the read and the work of
    // taking keys, which are a function of their own.
    KeyEvent pollKeys(Console& c, std::size_t limit, std::uint8_t stop) const override {
        if (unread(c.keyboard).empty() && !readDue(c)) {
            checkTerminalThere(c);
            return {};
        }
        return readAndTakeKeys(c, limit, stop);
    }

private:
    // The terminal may hold keys not read yet: it has not ended, and the device would ask it now.
    static bool readDue(const Console& c) {
        return !inputSettled(c.keyboard) && c.device.inputMayBeThere();
    }
    // A read that did not fill its chunk took everything the terminal had: asking again at
    // once would find nothing, and would hold up the key just read.
    [[gnu::noinline]] static void readChunks(Console& c, std::size_t limit) {
        KeyboardBuffer& kb = c.keyboard;
        while (kb.pending.size() - kb.start < limit && !inputSettled(kb))
            if (readInto(c, READ_CHUNK) < READ_CHUNK) break;
    }
    [[gnu::noinline]] KeyEvent readAndTakeKeys(Console& c, std::size_t limit,
                                               std::uint8_t stop) const {
        readAvailable(c, KEYBOARD_READ_LIMIT);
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
            const DecodedKey d =
                decodeFront(bytes, expired, kb.eraseCharacter, skip, kb.typedCharset);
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

public:
    KeyEvent nextKey(Console& c, int& waitMs) const override {
        for (;;) {
            readAvailable(c, KEYBOARD_READ_LIMIT);
            if (unread(c.keyboard).empty()) {
                checkTerminalThere(c);
                waitMs = -1;
                return {};
            }
            const DecodedKey d = takeDecoded(c);
            if (d.partial) {
                waitMs = escapeWaitMs(c);
                return {};
            }
            if (!d.key.empty()) return {KeyEvent::Kind::Key, d.key};
            // A sequence with no key: on to the next one.
        }
    }
    int idleWaitMs(Console& c) const override {
        const KeyboardBuffer& kb = c.keyboard;
        if (!unread(kb).empty()) return holdsPartialSequence(kb) ? escapeWaitMs(c) : 0;
        return inputSettled(kb) ? 0 : -1;
    }
    void readHeldUp(Console& c) const override { readAvailable(c, KEYBOARD_WAIT_LIMIT); }
    void discardTypeAhead(Console& c) const override {
        readAvailable(c, KEYBOARD_READ_LIMIT);
        KeyboardBuffer& kb = c.keyboard;
        while (!unread(kb).empty()) {
            const DecodedKey d =
                decodeFront(unread(kb), false, kb.eraseCharacter, kb.skip, kb.typedCharset);
            consume(kb, d.length);
            if (d.partial) return;
        }
    }
    bool keyTypedAhead(Console& c, std::uint8_t code) const override {
        KeyboardBuffer& kb = c.keyboard;
        if (kb.scanFor != code || kb.scanned <= kb.start) {
            kb.scanFor = code;
            kb.scanned = kb.start;
            kb.scanSkip = kb.skip;
        }
        const std::string_view bytes(kb.pending);
        while (kb.scanned < bytes.size()) {
            // Plain characters (the bulk of a paste) are keys of their own and none of them is
            // the code looked for: passed over without decoding.
            if (kb.scanSkip.kind == SequenceSkip::Kind::None) {
                kb.scanned += plainKeyRun(bytes.substr(kb.scanned), kb.eraseCharacter, code);
                if (kb.scanned == bytes.size()) return false;
            }
            const DecodedKey d = decodeFront(bytes.substr(kb.scanned), false, kb.eraseCharacter,
                                             kb.scanSkip, kb.typedCharset);
            kb.scanned += d.length;
            if (d.partial || d.length == 0) return false;  // looked at again once more has come
            if (d.key.size() == 1 && static_cast<std::uint8_t>(d.key[0]) == code) return true;
        }
        return false;
    }
    Text editorKey(const Text& key) const override {
        if (key.size() == 1 && static_cast<std::uint8_t>(key[0]) == LOST_KEY_CODE) return {};
        return key;
    }
    bool nothingTypedAhead(Console& c) const override {
        readAvailable(c, KEYBOARD_READ_LIMIT);
        return unread(c.keyboard).empty();
    }
};

const RedirectedKeys REDIRECTED_KEYS;
const TerminalKeys TERMINAL_KEYS;

}  // namespace

const KeySource& keySource(const Console& c) {
    if (c.inputIsConsole) return TERMINAL_KEYS;
    return REDIRECTED_KEYS;
}

bool keysToActOn(const Console& c) {
    return !unread(c.keyboard).empty() || inputSettled(c.keyboard);
}

bool keyboardFull(const Console& c) {
    return c.keyboard.pending.size() - c.keyboard.start >= KEYBOARD_WAIT_LIMIT;
}

void discardTypeAhead(Console& c) { keySource(c).discardTypeAhead(c); }

bool keyTypedAhead(Console& c, std::uint8_t code) { return keySource(c).keyTypedAhead(c, code); }

}  // namespace console
