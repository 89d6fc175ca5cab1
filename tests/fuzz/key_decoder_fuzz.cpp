// Random terminal bytes through the key decoder. The first byte picks the erase character, the
// terminal's character set (UTF-8 or Latin-1) and the form of the rest: the typed stream as it
// stands, or plain runs with string sequences (OSC, DCS, APC, PM, SOS, ended by ST or BEL) spliced
// between them. Every key must be a key string the keyboard table allows, every step must make
// progress, nothing but the start of a sequence may be held, the keys must be the same whether the
// bytes come in one read or one byte per read, and no byte of a spliced string sequence may come
// out as part of a key.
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

// Pieces of: a length byte and that many plain bytes; a byte choosing the introducer and the
// end; a length byte and the string's body, in which the bytes that would end it early (BEL,
// CAN, SUB, ESC) are replaced.
Spliced splice(std::string_view data) {
    static constexpr char INTRODUCERS[] = {']', 'P', '_', '^', 'X'};
    Spliced out;
    std::size_t i = 0;
    const auto take = [&](std::size_t n) {
        const std::string_view part = data.substr(i, n);
        i += part.size();
        return part;
    };
    while (i < data.size()) {
        out.bytes += take(static_cast<std::uint8_t>(data[i++]));
        if (i >= data.size()) break;
        const auto choice = static_cast<std::uint8_t>(data[i++]);
        const std::size_t bodyLength =
            i < data.size() ? static_cast<std::uint8_t>(data[i++]) * 8u : 0;
        const std::size_t start = out.bytes.size();
        out.bytes += '\033';
        out.bytes += INTRODUCERS[choice % std::size(INTRODUCERS)];
        for (char b : take(bodyLength)) {
            if (b == '\a' || b == '\x18' || b == '\x1a' || b == '\033') b = 'x';
            out.bytes += b;
        }
        out.bytes += (choice & 0x80) != 0 ? "\a" : "\033\\";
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
