// The glyph bytes for terminals of other character sets than UTF-8: the ASCII stand-ins and
// the lines of the DEC graphics set pinned for the C locale, Latin-1's own characters, and for
// every set a table that never writes a control byte or a byte from 0x80 to 0x9F.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "console/screen/glyph_table.hpp"
#include "tests/support/glyphs.hpp"

namespace {

std::string tableBytes(const console::GlyphTable& table) {
    std::string bytes;
    for (const console::Glyph& g : table.glyphs) bytes.append(g.bytes, g.length);
    return bytes;
}

std::set<int> lineSetCodes(const console::GlyphTable& table) {
    std::set<int> codes;
    for (int code = 0; code < 256; ++code)
        if (table.glyphs[static_cast<std::size_t>(code)].lineSet) codes.insert(code);
    return codes;
}

// One row per 16 codes. The letters of row B0 to D0 are the single lines and the shade of the
// graphics set (q is a horizontal line there); the rest are stand-ins.
constexpr std::string_view ASCII_TABLE[16] = {
    " ???????????????", "??????#?????????",  " !\"#$%&'()*+,-./", "0123456789:;<=>?",
    "@ABCDEFGHIJKLMNO", "PQRSTUVWXYZ[\\]^_", "`abcdefghijklmno",  "pqrstuvwxyz{|}~?",
    "????????????????", "????????????????",  "????????????????",  "#a#xu+++++|++++k",
    "mvwtqn+++++++-++", "+++++++++jl#####",  "????????????????",  "??????????????# ",
};

TEST(GlyphTable, TheCLocaleIsAsciiWithTheLinesOfTheGraphicsSet) {
    const console::GlyphTable table = console::makeGlyphTable("ANSI_X3.4-1968");
    std::string expected;
    for (std::string_view row : ASCII_TABLE) expected += row;
    EXPECT_EQ(tableBytes(table), expected);
    const std::set<int> lines{0xB1, 0xB3, 0xB4, 0xBF, 0xC0, 0xC1,
                              0xC2, 0xC3, 0xC4, 0xC5, 0xD9, 0xDA};
    EXPECT_EQ(lineSetCodes(table), lines);
    EXPECT_TRUE(table.usesLineSet);
    // A set the C library does not know is taken as ASCII.
    EXPECT_EQ(tableBytes(console::makeGlyphTable("NO-SUCH-SET")), expected);
}

TEST(GlyphTable, Latin1WritesItsOwnCharacters) {
    const console::GlyphTable table = console::makeGlyphTable("ISO-8859-1");
    struct Case {
        std::uint8_t code;
        std::string_view bytes;
        bool lineSet;
    };
    const Case cases[] = {
        {0x84, "\xE4", false},  // ä
        {0x94, "\xF6", false},  // ö
        {0x81, "\xFC", false},  // ü
        {0xE1, "\xDF", false},  // ß
        {0x82, "\xE9", false},  // é
        {0xAB, "\xBD", false},  // ½
        {0xAA, "\xAC", false},  // ¬
        {0x9A, "\xDC", false},  // Ü, whose UTF-8 form holds ST
        {0xE6, "\xB5", false},  // µ
        {0xC4, "q", true},      // ─ from the graphics set
        {0xBE, "+", false},     // ╛, whose UTF-8 form holds CSI: a stand-in
        {0xBC, "+", false},     // ╝, whose UTF-8 form holds OSC
        {0xDB, "#", false},     // █
        {0xE3, "?", false},     // π: not in Latin-1
        {0x41, "A", false},    {0x00, " ", false}, {0xFF, " ", false},
    };
    for (const Case& c : cases) {
        const console::Glyph& g = table.glyphs[c.code];
        EXPECT_EQ(std::string_view(g.bytes, g.length), c.bytes) << "code " << int{c.code};
        EXPECT_EQ(g.lineSet, c.lineSet) << "code " << int{c.code};
    }
}

TEST(GlyphTable, NoSetGetsAControlByteOrC1) {
    // KOI8-R and CP1252 have characters of their own at 0x80 to 0x9F; the East Asian sets have
    // several bytes per character.
    for (const char* set : {"ISO-8859-1", "ISO-8859-2", "ISO-8859-5", "ISO-8859-7", "ISO-8859-15",
                            "KOI8-R", "CP1251", "CP1252", "CP850", "IBM437", "EUC-JP", "SHIFT_JIS",
                            "BIG5", "GB18030", "ISO-2022-JP", "ANSI_X3.4-1968"}) {
        const console::GlyphTable table = console::makeGlyphTable(set);
        for (int code = 0; code < 256; ++code) {
            const console::Glyph& g = table.glyphs[static_cast<std::size_t>(code)];
            ASSERT_EQ(g.length, 1) << set << " code " << code;
            const auto b = static_cast<std::uint8_t>(g.bytes[0]);
            EXPECT_TRUE((b >= 0x20 && b < 0x7F) || b >= 0xA0)
                << set << " code " << code << ": " << int{b};
            if (g.lineSet) {
                EXPECT_TRUE(b >= 0x60 && b < 0x7F) << set << " code " << code;
            }
            if (code >= 0x20 && code < 0x7F) {
                EXPECT_EQ(b, code) << set;
            }
        }
    }
}

TEST(GlyphTable, Utf8IsTheCodePageGlyphs) {
    const console::GlyphTable& table = console::utf8GlyphTable();
    EXPECT_FALSE(table.usesLineSet);
    EXPECT_EQ(std::string_view(table.glyphs[0xBE].bytes, table.glyphs[0xBE].length),
              "\xE2\x95\x9B");
    EXPECT_EQ(support::utf8Glyph(0x01), "\xE2\x98\xBA");
}

}  // namespace
