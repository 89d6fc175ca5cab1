// Keys typed at a terminal whose character set is not UTF-8: each byte from 128 up is taken
// as the character it is in that set and mapped to code page 437 (Latin-1 E4, a-umlaut, is
// 0x84), as UTF-8 is elsewhere. Built once at start-up; decoding is a table lookup.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

struct TypedCharset {
    // The code page 437 code of each byte from 128 up; 0: the byte gives no key.
    std::array<std::uint8_t, 128> codes{};
    // The byte starts a character of several bytes (sets of East Asian scripts): it is dropped
    // together with the byte after it.
    std::array<bool, 128> leads{};
    // The byte from 0x80 to 0x9F is a C1 control there (ISO 8859, the C locale: 0x9B is CSI),
    // not a character of the set (KOI8-R's box drawing, a lead byte of Shift_JIS).
    std::array<bool, 32> controls{};
};

TypedCharset makeTypedCharset(const std::string& characterSet);

struct TypedCharacter {
    bool partial = false;    // a lead byte whose next byte has not come yet
    std::size_t length = 0;  // bytes used up
    std::uint8_t code = 0;   // 0: no key
};

// The character at the front of pending, which starts with a byte from 128 up. expired: no
// byte has come for the escape timeout, so a lone lead byte is dropped now.
TypedCharacter decodeTyped(const TypedCharset& charset, std::string_view pending, bool expired);

}  // namespace console
