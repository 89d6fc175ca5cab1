// The UTF-8 bytes of a code page 437 glyph, as the renderer writes them to a UTF-8 terminal.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/screen/glyph_table.hpp"

namespace support {

inline std::string_view utf8Glyph(std::uint8_t code) {
    const console::Glyph& glyph = console::utf8GlyphTable().glyphs[code];
    return {glyph.bytes, glyph.length};
}

}  // namespace support
