// The bytes that draw each code page 437 glyph on the user's terminal: UTF-8, or for a
// terminal of another character set its own byte, a line of the DEC special graphics set, or
// an ASCII stand-in. Chosen once at start-up; drawing a cell is one lookup.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

struct Glyph {
    char bytes[3]{};
    std::uint8_t length = 0;
    bool lineSet = false;  // drawn from the DEC special graphics set (ESC ( 0)
};

struct GlyphTable {
    std::array<Glyph, 256> glyphs{};
    bool usesLineSet = false;  // some glyph needs the graphics set: switch back at the end
};

// Every byte a table may write besides ASCII lies in 0xA0 to 0xFF: an 8-bit terminal takes
// 0x80 to 0x9F as C1 controls (0x9B is CSI).
inline constexpr std::string_view LINE_SET_ON = "\033(0";
inline constexpr std::string_view LINE_SET_OFF = "\033(B";

const GlyphTable& utf8GlyphTable();
// The table for a terminal whose character set is not UTF-8.
GlyphTable makeGlyphTable(const std::string& characterSet);

}  // namespace console
