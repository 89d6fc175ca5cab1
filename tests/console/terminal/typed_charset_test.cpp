// Keys typed at a terminal of another character set than UTF-8: decoded from that set and
// mapped to code page 437, with what the set cannot give dropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "console/keys/key_decoder.hpp"
#include "console/terminal/typed_charset.hpp"

namespace {

// Every key of the bytes, settled as after the escape timeout.
std::string keysOf(std::string_view bytes, const console::TypedCharset& charset) {
    std::string keys;
    console::SequenceSkip skip;
    while (!bytes.empty()) {
        const console::DecodedKey d = console::decodeFront(bytes, true, 127, skip, &charset);
        if (d.length == 0) break;
        keys += d.key.empty() ? std::string("-") : d.key;
        bytes.remove_prefix(d.length);
    }
    return keys;
}

TEST(TypedCharset, Latin1CharactersBecomeTheirCodePageCodes) {
    const console::TypedCharset latin1 = console::makeTypedCharset("ISO-8859-1");
    struct Case {
        std::string_view typed, keys;
    };
    const Case cases[] = {
        {"\xE4\xF6\xFC\xDF", "\x84\x94\x81\xE1"},  // ä ö ü ß
        {"\xC4\xD6\xDC\xE9", "\x8E\x99\x9A\x82"},  // Ä Ö Ü é
        {"\xBD\xAC\xB5\xA3", "\xAB\xAA\xE6\x9C"},  // ½ ¬ µ £
        {"\x80\x9B\x9F", "---"},                   // C1 controls give no key
        {"\xA4\xFE", "--"},                        // ¤ þ: not in code page 437
        {"a\xE4"
         "b",
         "a\x84"
         "b"},
        {"\033\xE4"
         "x",
         "-x"},  // Alt with a character: dropped whole
    };
    for (const Case& c : cases) EXPECT_EQ(keysOf(c.typed, latin1), c.keys) << c.typed;
}

TEST(TypedCharset, TheCLocaleGivesNoKeyAbove127) {
    const console::TypedCharset ascii = console::makeTypedCharset("ANSI_X3.4-1968");
    std::string typed;
    for (int b = 128; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(keysOf(one, ascii), "-") << b;
        if (b >= 0xA0) typed += one;
    }
    EXPECT_EQ(keysOf(typed + "a", ascii), std::string(96, '-') + "a");
}

// 0x80 to 0x9F are C1 controls where the set has no character for them, as an 8-bit terminal
// takes them (0x9B is CSI, 0x9D OSC, 0x9C ST); where they are characters (KOI8-R's ⌡ ° ² · ÷)
// they are typed as such.
TEST(TypedCharset, BytesWithoutACharacterAreC1Controls) {
    using namespace std::string_view_literals;
    struct Case {
        const char* set;
        std::string_view typed, keys;
    };
    const Case cases[] = {
        {"ISO-8859-1",
         "\x9b"
         "A",
         "\0H"sv},  // CSI Up: Up
        {"ISO-8859-1",
         "\x9b"
         "12;40Ra",
         "-a"},  // a cursor reply dropped whole
        {"ISO-8859-1",
         "\x9d"
         "0;t\xe4t\x9c"
         "a",
         "-a"},  // OSC with ä, ended by ST
        {"ISO-8859-1",
         "\x90"
         "data\x1d",
         "-\x1d"},  // DCS ended by Ctrl+]
        {"ANSI_X3.4-1968",
         "\x8f"
         "Pa",
         "\0;a"sv},                                  // SS3 F1
        {"KOI8-R", "\x9b\x9c\x9d", "\xf5\xf8\xfd"},  // ⌡ ° ²
        {"EUC-JP",
         "\x8e\xb1"
         "a",
         "-a"},  // SS2 starts a half-width kana there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + testing::PrintToString(std::string(c.typed)));
        EXPECT_EQ(keysOf(c.typed, console::makeTypedCharset(c.set)), c.keys);
    }
}

TEST(TypedCharset, ACharacterOfSeveralBytesIsDroppedWhole) {
    const console::TypedCharset eucJp = console::makeTypedCharset("EUC-JP");
    // Two kanji, then a plain key; a lead byte followed by Enter leaves Enter a key.
    EXPECT_EQ(keysOf("\xC6\xFC\xCB\xDC"
                     "a",
                     eucJp),
              "--a");
    EXPECT_EQ(keysOf("\xC6\r", eucJp), "-\r");
    console::SequenceSkip skip;
    const console::DecodedKey waiting = console::decodeFront("\xC6", false, 127, skip, &eucJp);
    EXPECT_TRUE(waiting.partial);
}

}  // namespace
