#include "console/keys/typed_charset.hpp"

#include "console/keys/key_decoder.hpp"
#include "console/terminal/character_set.hpp"

namespace console {
namespace {

std::string utf8Of(char32_t point) {
    std::string bytes;
    if (point < 0x80) {
        bytes += static_cast<char>(point);
    } else if (point < 0x800) {
        bytes += static_cast<char>(0xC0 | (point >> 6));
        bytes += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        bytes += static_cast<char>(0xE0 | (point >> 12));
        bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (point & 0x3F));
    }
    return bytes;
}

}  // namespace

TypedCharset makeTypedCharset(const std::string& characterSet) {
    CharacterSetConverter converter(characterSet);
    TypedCharset charset;
    for (std::size_t i = 0; i < 128; ++i) {
        const TypedByte typed = converter.characterOf(static_cast<std::uint8_t>(128 + i));
        charset.leads[i] = typed.lead;
        // A byte the set gives no character for is taken as an 8-bit terminal takes it.
        const bool control =
            typed.codePoint == 0 || (typed.codePoint >= 0x80 && typed.codePoint <= 0x9F);
        if (i < charset.controls.size()) charset.controls[i] = control && !typed.lead;
        if (typed.codePoint < 0x80) continue;  // nothing, or a character of ASCII
        // The character as UTF-8 through the UTF-8 decoding, so both map alike.
        const std::string utf8 = utf8Of(typed.codePoint);
        if (utf8.empty()) continue;
        SequenceSkip skip;  // one character: never a sequence
        const DecodedKey key = decodeFront(utf8, true, 127, skip);
        if (key.length == utf8.size() && key.key.size() == 1)
            charset.codes[i] = static_cast<std::uint8_t>(key.key[0]);
    }
    return charset;
}

TypedCharacter decodeTyped(const TypedCharset& charset, std::string_view pending, bool expired) {
    const std::size_t index = static_cast<std::uint8_t>(pending[0]) - 128u;
    if (!charset.leads[index]) return {false, 1, charset.codes[index]};
    if (pending.size() < 2)
        return expired ? TypedCharacter{false, 1, 0} : TypedCharacter{true, 0, 0};
    // A control byte or ESC after it is not part of the character: it stays a key.
    const auto next = static_cast<std::uint8_t>(pending[1]);
    return {false, next >= 0x30 && next != 0x7F ? 2u : 1u, 0};
}

}  // namespace console
