// Random terminal bytes through the key decoder. The first byte picks the erase character, the
// terminal's character set (UTF-8 or Latin-1) and the form of the rest: the typed stream as it
// stands, or plain runs with sequences that give no key spliced between them: string sequences
// (OSC, DCS, APC, PM, SOS in their 7-bit, 8-bit and UTF-8 forms, of any length, ended by ST, the
// 8-bit ST or BEL), X10 mouse reports and control sequences too long to be held. Every key must
// be a key string the keyboard table allows, every step must make progress, nothing but the
// start of a sequence may be held (of a sequence being skipped, at most the start of one
// character), the keys must be the same whether the bytes come in one read or one byte per read,
// and no byte of a spliced sequence may come out as part of a key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/keys/key_decoder.hpp"
#include "console/terminal/typed_charset.hpp"

namespace {

const console::TypedCharset* typed = nullptr;  // the character set of this input; nullptr: UTF-8

// What a sequence being skipped may keep back for the next read: the start of a character of
// four bytes, or an ESC.
constexpr std::size_t SKIP_HOLDS_AT_MOST = 3;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// What a key string of the keyboard service may look like.
bool isKeyString(std::string_view key) {
    if (key.size() == 1) return key[0] != '\0';
    if (key.size() == 2)
        return key[0] == '\0' && console::isKeyNumber(static_cast<std::uint8_t>(key[1]));
    return key.empty();
}

struct Found {
    std::string key;
    std::size_t start = 0;  // where its bytes begin in the stream
    std::size_t length = 0;
};

console::DecodedKey checkedDecode(std::string_view pending, bool expired, std::uint8_t erase,
                                  console::SequenceSkip& skip) {
    const console::DecodedKey d = console::decodeFront(pending, expired, erase, skip, typed);
    require(d.length <= pending.size());
    require(d.partial || d.length > 0);
    if (d.partial) {
        require(d.key.empty());
        require(pending.size() - d.length <= console::MAX_SEQUENCE_LENGTH);
        require(!expired || skip.kind != console::SequenceSkip::Kind::None);
        if (skip.kind != console::SequenceSkip::Kind::None)
            require(pending.size() - d.length <= SKIP_HOLDS_AT_MOST);
    }
    require(isKeyString(d.key));
    return d;
}

void decodeRest(std::string_view bytes, std::size_t offset, std::uint8_t erase,
                console::SequenceSkip& skip, std::vector<Found>& found) {
    while (!bytes.empty()) {
        const console::DecodedKey d = checkedDecode(bytes, true, erase, skip);
        if (!d.key.empty()) found.push_back({d.key, offset, d.length});
        bytes.remove_prefix(d.length);
        offset += d.length;
    }
}

std::vector<Found> decodeWhole(std::string_view bytes, std::uint8_t erase) {
    std::vector<Found> found;
    console::SequenceSkip skip;
    decodeRest(bytes, 0, erase, skip, found);
    return found;
}

std::vector<Found> decodeByteByByte(std::string_view bytes, std::uint8_t erase) {
    std::vector<Found> found;
    console::SequenceSkip skip;
    std::string pending;
    std::size_t offset = 0;  // where pending begins in the stream
    for (const char b : bytes) {
        pending += b;
        while (!pending.empty()) {
            const console::DecodedKey d = checkedDecode(pending, false, erase, skip);
            if (!d.key.empty()) found.push_back({d.key, offset, d.length});
            pending.erase(0, d.length);
            offset += d.length;
            if (d.partial) break;
        }
    }
    decodeRest(pending, offset, erase, skip, found);
    return found;
}

std::vector<std::string> keysOf(const std::vector<Found>& found) {
    std::vector<std::string> keys;
    for (const Found& f : found) keys.push_back(f.key);
    return keys;
}

struct Spliced {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> strings;  // start and end of each
};

// Whether a byte inside a string's body would end it early: BEL, CAN, SUB, ESC, the C0
// controls that no string holds, and the C1 controls. In UTF-8 a byte 0x80 to 0x9F is a C1
// control unless it is the second byte of a two-byte character (after C3 to DF).
bool endsTheBody(std::uint8_t b, std::uint8_t before) {
    if (b < 0x20) return b < 8 || b > 13;
    if (b < 0x80 || b > 0x9F) return false;
    return typed != nullptr || before < 0xC3 || before > 0xDF;
}

// The introducer of a string sequence, its body (the body of the input, repeated, so that it
// may be far longer than the input) and one of its ends.
void spliceString(Spliced& out, std::uint8_t choice, std::string_view body, std::size_t repeats) {
    static constexpr std::string_view INTRODUCERS[] = {"\033]", "\033P", "\033_",    "\033^",
                                                       "\033X", "\x9d",  "\x90",     "\x9f",
                                                       "\x9e",  "\x98",  "\xc2\x9d", "\xc2\x90"};
    static constexpr std::string_view ENDS[] = {"\a", "\033\\", "\x9c", "\xc2\x9c"};
    // The UTF-8 forms, the last two, are no introducers in Latin-1 (C2 is a character there).
    const std::size_t kinds = std::size(INTRODUCERS) - (typed != nullptr ? 2 : 0);
    out.bytes += INTRODUCERS[choice % kinds];
    std::uint8_t before = 0;
    for (std::size_t r = 0; r < repeats; ++r)
        for (char b : body) {
            if (endsTheBody(static_cast<std::uint8_t>(b), before)) b = 'x';
            before = static_cast<std::uint8_t>(b);
            out.bytes += b;
        }
    if (before >= 0xC0) out.bytes += 'x';  // a lead byte would take an 8-bit ST as its own
    out.bytes += ENDS[(choice >> 4) % std::size(ENDS)];
}

// ESC [ M and three bytes of 32 and up, or a control sequence longer than the decoder holds:
// 7-bit or 8-bit CSI, at least MAX_SEQUENCE_LENGTH parameter bytes, a final byte.
void spliceControl(Spliced& out, std::uint8_t choice, std::string_view body) {
    out.bytes += (choice & 1) != 0 ? "\x9b" : "\033[";
    if ((choice & 2) != 0) {
        out.bytes += 'M';
        for (std::size_t i = 0; i < 3; ++i) {
            const auto b = i < body.size() ? static_cast<std::uint8_t>(body[i]) : 0u;
            out.bytes += static_cast<char>(b < 0x20 ? b + 0x20 : b);
        }
        return;
    }
    for (std::size_t i = 0; i < console::MAX_SEQUENCE_LENGTH + body.size(); ++i)
        out.bytes += static_cast<char>(0x30 + (i < body.size() ? body[i] & 0x0F : 1));
    out.bytes += static_cast<char>(0x40 + choice % 0x3F);
}

// Pieces of: a length byte and that many plain bytes; a byte choosing the kind of sequence and
// its end; a byte choosing how often the body repeats; a length byte and the body. The plain
// run is ended by Ctrl+A before each sequence, so that no sequence or character it leaves open
// takes the first bytes of the spliced one.
Spliced splice(std::string_view data) {
    Spliced out;
    std::size_t i = 0;
    const auto take = [&](std::size_t n) {
        const std::string_view part = data.substr(i, n);
        i += part.size();
        return part;
    };
    const auto next = [&]() -> std::uint8_t {
        return i < data.size() ? static_cast<std::uint8_t>(data[i++]) : 0;
    };
    while (i < data.size()) {
        out.bytes += take(next());
        if (i >= data.size()) break;
        const std::uint8_t choice = next();
        const std::size_t repeats = std::size_t{1} << (next() % 8);
        const std::string_view body = take(next());
        out.bytes += '\x01';
        const std::size_t start = out.bytes.size();
        if ((choice & 0x80) != 0) {
            spliceControl(out, choice, body);
        } else {
            spliceString(out, choice, body, repeats);
        }
        out.strings.emplace_back(start, out.bytes.size());
    }
    return out;
}

void requireNoKeyFromStrings(const std::vector<Found>& found, const Spliced& spliced) {
    for (const Found& f : found)
        for (const auto& [start, end] : spliced.strings)
            require(f.start + f.length <= start || f.start >= end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const console::TypedCharset LATIN1 = console::makeTypedCharset("ISO-8859-1");
    const std::uint8_t erase = (data[0] & 1) != 0 ? 8 : 127;
    typed = (data[0] & 4) != 0 ? &LATIN1 : nullptr;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    Spliced spliced;
    if ((data[0] & 2) != 0) {
        spliced = splice(rest);
    } else {
        spliced.bytes = rest;
    }
    const std::vector<Found> whole = decodeWhole(spliced.bytes, erase);
    const std::vector<Found> fed = decodeByteByByte(spliced.bytes, erase);
    require(keysOf(whole) == keysOf(fed));
    requireNoKeyFromStrings(whole, spliced);
    requireNoKeyFromStrings(fed, spliced);
    return 0;
}
