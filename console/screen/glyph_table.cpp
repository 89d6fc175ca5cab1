#include "console/screen/glyph_table.hpp"

#include "console/code_page_437.hpp"
#include "console/terminal/character_set.hpp"

namespace console {
namespace {

constexpr Glyph encodeUtf8(char32_t point) {
    Glyph g;
    if (point < 0x80) {
        g.bytes[0] = static_cast<char>(point);
        g.length = 1;
    } else if (point < 0x800) {
        g.bytes[0] = static_cast<char>(0xC0 | (point >> 6));
        g.bytes[1] = static_cast<char>(0x80 | (point & 0x3F));
        g.length = 2;
    } else {
        g.bytes[0] = static_cast<char>(0xE0 | (point >> 12));
        g.bytes[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        g.bytes[2] = static_cast<char>(0x80 | (point & 0x3F));
        g.length = 3;
    }
    return g;
}

constexpr GlyphTable makeUtf8Table() {
    GlyphTable table;
    for (std::size_t code = 0; code < 256; ++code)
        table.glyphs[code] = encodeUtf8(CP437_CODE_POINTS[code]);
    return table;
}

constexpr GlyphTable UTF8_TABLE = makeUtf8Table();

// The lines and the shade that the DEC special graphics set has, and the byte that selects
// each there. The set has single lines only.
struct LineSetGlyph {
    char32_t codePoint;
    char byte;
};
constexpr LineSetGlyph LINE_SET_GLYPHS[] = {
    {U'\u2500', 'q'}, {U'\u2502', 'x'}, {U'\u250C', 'l'}, {U'\u2510', 'k'},
    {U'\u2514', 'm'}, {U'\u2518', 'j'}, {U'\u251C', 't'}, {U'\u2524', 'u'},
    {U'\u252C', 'w'}, {U'\u2534', 'v'}, {U'\u253C', 'n'}, {U'\u2592', 'a'},
};

char lineSetByteOf(char32_t codePoint) {
    for (const LineSetGlyph& g : LINE_SET_GLYPHS)
        if (g.codePoint == codePoint) return g.byte;
    return 0;
}

Glyph oneByte(char byte, bool lineSet = false) {
    Glyph g;
    g.bytes[0] = byte;
    g.length = 1;
    g.lineSet = lineSet;
    return g;
}

// The ASCII byte that stands for a glyph the terminal cannot draw: + - | for lines, # for
// blocks, ? for the rest.
char standInOf(char32_t codePoint) {
    if (codePoint == U'\u2500' || codePoint == U'\u2550') return '-';
    if (codePoint == U'\u2502' || codePoint == U'\u2551') return '|';
    if (codePoint >= U'\u2500' && codePoint <= U'\u257F') return '+';
    if ((codePoint >= U'\u2580' && codePoint <= U'\u259F') || codePoint == U'\u25A0' ||
        codePoint == U'\u25AC')
        return '#';
    return '?';
}

}  // namespace

const GlyphTable& utf8GlyphTable() { return UTF8_TABLE; }

GlyphTable makeGlyphTable(const std::string& characterSet) {
    CharacterSetConverter converter(characterSet);
    GlyphTable table;
    for (std::size_t code = 0; code < 256; ++code) {
        const char32_t point = CP437_CODE_POINTS[code];
        Glyph& glyph = table.glyphs[code];
        if (point >= 0x20 && point < 0x7F) {  // ASCII, and the blanks of 0 and 255
            glyph = oneByte(static_cast<char>(point));
            continue;
        }
        const std::uint8_t own = converter.byteOf(point);
        if (own >= 0xA0) {  // never a control byte, C1 included, and never ASCII for another glyph
            glyph = oneByte(static_cast<char>(own));
        } else if (const char line = lineSetByteOf(point); line != 0) {
            glyph = oneByte(line, true);
            table.usesLineSet = true;
        } else {
            glyph = oneByte(standInOf(point));
        }
    }
    return table;
}

}  // namespace console
