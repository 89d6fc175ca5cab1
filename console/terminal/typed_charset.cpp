#include "console/terminal/typed_charset.hpp"

#include "console/code_page_437.hpp"
#include "console/terminal/character_set.hpp"

namespace console {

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
        // The code page's code of the character, as a UTF-8 terminal's is found: nothing for
        // ASCII, a C1 control or a character the code page lacks.
        if (typed.codePoint >= 0x80) charset.codes[i] = typedCodeOf(typed.codePoint);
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
