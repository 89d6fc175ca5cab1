// Random terminal bytes through the key decoder. The first byte picks the erase character;
// the rest is the typed stream. Every key must be a key string the keyboard table allows,
// every step must make progress, and the keys must be the same whether the bytes come in one
// read or one byte per read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/keys/key_decoder.hpp"

namespace {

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

console::DecodedKey checkedDecode(std::string_view pending, bool expired, std::uint8_t erase) {
    const console::DecodedKey d = console::decodeFront(pending, expired, erase);
    require(!(d.partial && expired));
    require(d.partial ? d.length == 0 && d.key.empty() : d.length > 0);
    require(d.length <= pending.size());
    require(d.length <= console::MAX_SEQUENCE_LENGTH);
    require(isKeyString(d.key));
    return d;
}

std::vector<std::string> decodeWhole(std::string_view bytes, std::uint8_t erase) {
    std::vector<std::string> keys;
    while (!bytes.empty()) {
        const console::DecodedKey d = checkedDecode(bytes, true, erase);
        keys.push_back(d.key);
        bytes.remove_prefix(d.length);
    }
    return keys;
}

std::vector<std::string> decodeByteByByte(std::string_view bytes, std::uint8_t erase) {
    std::vector<std::string> keys;
    std::string pending;
    for (const char b : bytes) {
        pending += b;
        for (;;) {
            const console::DecodedKey d = checkedDecode(pending, false, erase);
            if (d.partial) break;
            keys.push_back(d.key);
            pending.erase(0, d.length);
            if (pending.empty()) break;
        }
    }
    for (std::string& k : decodeWhole(pending, erase)) keys.push_back(std::move(k));
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t erase = (data[0] & 1) != 0 ? 8 : 127;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    require(decodeWhole(bytes, erase) == decodeByteByByte(bytes, erase));
    return 0;
}
