// The key decoder: terminal bytes in, key strings out, one table per terminal family, and the
// properties every input must keep (no leaked bytes, the same keys however reads split).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/code_page_437.hpp"
#include "console/keys/key_decoder.hpp"
#include "console/keys/key_sequence_table.hpp"

namespace {

using console::decodeFront;
using Keys = std::vector<std::string>;

// The braces matter: they build a string of exactly two bytes, NUL first, where a C string literal
// would end at the NUL. key(72) is the bytes 0 and 72. Numbers from 128 up go through the same
// cast on both sides of a comparison, so the sign of char plays no part.
std::string key(int keyNumber) { return std::string{'\0', static_cast<char>(keyNumber)}; }
// Uses the count form of the constructor, so the result is one byte long for every code, 0
// included. The length alone tells it from a two-byte key() string.
std::string chr(int code) { return std::string(1, static_cast<char>(code)); }
// Neither key() nor chr() can give an empty string, so withoutDrops can remove these entries by
// value without losing a real key.
const std::string DROP;  // a sequence used up without a key

// Everything in bytes as one read, settled at the end. A sequence used up without a key gives
// an empty entry once it has ended.
Keys decodeAll(std::string_view bytes, std::uint8_t erase, console::SequenceSkip& skip) {
    Keys keys;
    while (!bytes.empty()) {
        // The true says that no more bytes will come, so a lone ESC is settled as the Esc key
        // instead of waiting for the rest of a sequence.
        const console::DecodedKey d = decodeFront(bytes, true, erase, skip);
        // A length of 0 would loop forever, and one beyond the view would make remove_prefix
        // undefined, so both end the loop with a failure.
        if (d.length == 0 || d.length > bytes.size()) {
            ADD_FAILURE() << "no progress";
            break;
        }
        // A partial result uses up bytes of a sequence that is still running. It gets no entry of
        // its own, since skip carries the state on and the entry comes when the sequence ends.
        if (!d.partial) keys.push_back(d.key);
        bytes.remove_prefix(d.length);
    }
    return keys;
}

// Starts with a fresh skip state, so calls do not affect each other. With the default of 127, the
// DEL byte decodes as Backspace (8) and byte 8 as 127.
Keys decodeAll(std::string_view bytes, std::uint8_t erase = 127) {
    console::SequenceSkip skip;
    return decodeAll(bytes, erase, skip);
}

// The same bytes arriving one at a time, each read decoded before the next, settled only
// after the last.
Keys decodeFed(std::string_view bytes, std::uint8_t erase = 127) {
    Keys keys;
    // Bytes received but not yet used up. A start such as ESC [ stays here until a later byte
    // decides what it is.
    std::string pending;
    // One skip state has to last over all the reads and the final settling. With a new one for
    // each byte, the tail of a long sequence would be decoded as typed characters.
    console::SequenceSkip skip;
    for (const char b : bytes) {
        pending += b;
        while (!pending.empty()) {
            const console::DecodedKey d = decodeFront(pending, false, erase, skip);
            // Done before the test for partial, because a partial result may have used up bytes
            // too. When the decoder is only waiting, length is 0 and nothing is erased.
            pending.erase(0, d.length);
            if (d.partial) break;
            // A finished result that used no bytes would be repeated without end. Zero is allowed
            // only together with partial, which has left the loop by now.
            if (d.length == 0) {
                ADD_FAILURE() << "no progress";
                return keys;
            }
            keys.push_back(d.key);
        }
    }
    // Settles what is still held after the last byte, with the same skip state. If a dropped
    // sequence was already used up to its last byte, pending is empty and no DROP entry appears,
    // which is one reason checkTable compares the split reads without drops.
    for (const std::string& k : decodeAll(pending, erase, skip)) keys.push_back(k);
    return keys;
}

// One row of a table: the bytes to decode and the complete list of entries expected from them,
// with DROP standing where a sequence is used up without a key.
struct KeyCase {
    std::string_view name;
    std::string bytes;
    Keys keys;
};

// Takes its argument by value, so the caller's list keeps its drops for the exact comparison.
Keys withoutDrops(Keys keys) {
    std::erase(keys, DROP);
    return keys;
}

// One-byte reads give the same keys; where a sequence ends only when the next one starts,
// it may be used up together with nothing rather than on its own.
void checkTable(const std::vector<KeyCase>& table) {
    for (const KeyCase& c : table) {
        SCOPED_TRACE(c.name);
        // The single read is compared with drops included, so a sequence that falls apart into two
        // drops fails here even though no key leaked.
        EXPECT_EQ(decodeAll(c.bytes), c.keys);
        EXPECT_EQ(withoutDrops(decodeFed(c.bytes)), withoutDrops(c.keys))
            << "split into one-byte reads";
    }
}

// In the CSI forms the second parameter is the modifier: 2 is Shift, 3 Alt, 5 Ctrl; the
// combinations 6, 7 and 8 are dropped. F1 to F10 count up from 59 plain, 84 with Shift, 94 with
// Ctrl and 104 with Alt, so ESC [15;5~ (Ctrl+F5) is 94 + 4 = 98. F11 and F12 lie apart at 133 to
// 140. An extra ESC in front acts as Alt: ESC ESC O P gives 104, the same as ESC [1;3P.
TEST(KeyDecoder, XtermNormalCursorMode) {
    checkTable({
        {"Up", "\033[A", {key(72)}},
        {"Down Right Left", "\033[B\033[C\033[D", {key(80), key(77), key(75)}},
        {"Home End", "\033[H\033[F", {key(71), key(79)}},
        {"Ins Del PgUp PgDn", "\033[2~\033[3~\033[5~\033[6~", {key(82), key(83), key(73), key(81)}},
        {"F1 to F4", "\033OP\033OQ\033OR\033OS", {key(59), key(60), key(61), key(62)}},
        {"F5 F6 F10", "\033[15~\033[17~\033[21~", {key(63), key(64), key(68)}},
        {"F11 F12", "\033[23~\033[24~", {key(133), key(134)}},
        {"Shift+F1 Shift+F4", "\033[1;2P\033[1;2S", {key(84), key(87)}},
        {"Shift+F5 Shift+F10", "\033[15;2~\033[21;2~", {key(88), key(93)}},
        {"Shift+F11 Shift+F12", "\033[23;2~\033[24;2~", {key(135), key(136)}},
        {"Ctrl+F1 Ctrl+F5 Ctrl+F10", "\033[1;5P\033[15;5~\033[21;5~", {key(94), key(98), key(103)}},
        {"Ctrl+F11 Ctrl+F12", "\033[23;5~\033[24;5~", {key(137), key(138)}},
        {"Alt+F1 Alt+F10", "\033[1;3P\033[21;3~", {key(104), key(113)}},
        {"Alt+F11 Alt+F12", "\033[23;3~\033[24;3~", {key(139), key(140)}},
        {"Ctrl+Left Ctrl+Right", "\033[1;5D\033[1;5C", {key(115), key(116)}},
        {"Ctrl+End Ctrl+Home", "\033[1;5F\033[1;5H", {key(117), key(119)}},
        {"Ctrl+PgUp Ctrl+PgDn", "\033[5;5~\033[6;5~", {key(132), key(118)}},
        {"Shift+Up and Shift+Del are their plain keys", "\033[1;2A\033[3;2~", {key(72), key(83)}},
        {"Shift+Tab", "\033[Z", {key(15)}},
        {"Ctrl+Up Ctrl+Down", "\033[1;5A\033[1;5B", {DROP, DROP}},
        {"Alt+Up Alt+Home", "\033[1;3A\033[1;3H", {DROP, DROP}},
        {"Ctrl+Ins Ctrl+Del", "\033[2;5~\033[3;5~", {DROP, DROP}},
        {"combined modifiers", "\033[1;6P\033[15;7~\033[1;8D", {DROP, DROP, DROP}},
        {"keypad 5", "\033[E", {DROP}},
        {"Alt+F1 as ESC prefix", "\033\033OP", {key(104)}},
        {"Alt+F12 as ESC prefix", "\033\033[24~", {key(140)}},
        {"Alt+Up as ESC prefix", "\033\033[A", {DROP}},
    });
}

// Application mode sends the plain cursor keys as ESC O and a letter, and they must give the same
// numbers as the CSI forms. Shift+Down still arrives as CSI and falls back to plain Down, 80.
TEST(KeyDecoder, XtermApplicationCursorMode) {
    checkTable({
        {"Up Down Right Left", "\033OA\033OB\033OC\033OD", {key(72), key(80), key(77), key(75)}},
        {"Home End", "\033OH\033OF", {key(71), key(79)}},
        {"modified keys keep the CSI form", "\033[1;5D\033[1;2B", {key(115), key(80)}},
        {"keypad 5", "\033OE", {DROP}},
    });
}

// Ctrl+F3 is ESC [1;5R, which has the shape of a cursor position answer. It must stay the key 94 +
// 2 = 96, while answers such as ESC [12;40R are dropped in the tables further down.
TEST(KeyDecoder, VteTerminals) {
    checkTable({
        {"Home End", "\033[H\033[F", {key(71), key(79)}},
        {"F1 Alt+F4", "\033OP\033[1;3S", {key(59), key(107)}},
        {"Ctrl+F3 Shift+F9", "\033[1;5R\033[20;2~", {key(96), key(92)}},
        {"Ctrl+Right Ctrl+PgDn", "\033[1;5C\033[6;5~", {key(116), key(118)}},
        {"Alt+Left", "\033[1;3D", {DROP}},
        {"Shift+Tab", "\033[Z", {key(15)}},
    });
}

// Here Home and End come as numbers 1 and 4 with a tilde. Two ESC bytes settle as one dropped
// Alt+Esc, not as two Esc keys. The NUL of C-Space is built by count, since a literal "\0" would
// convert to an empty string.
TEST(KeyDecoder, TmuxAndScreen) {
    checkTable({
        {"Home End", "\033[1~\033[4~", {key(71), key(79)}},
        {"F1 Up", "\033OP\033[A", {key(59), key(72)}},
        {"C-Left C-Home C-PgUp", "\033[1;5D\033[1;5H\033[5;5~", {key(115), key(119), key(132)}},
        {"S-F1 C-F5 M-F1 M-F12",
         "\033[1;2P\033[15;5~\033[1;3P\033[24;3~",
         {key(84), key(98), key(104), key(140)}},
        {"Ctrl+Home in the tilde form", "\033[1;5~", {key(119)}},
        {"M-x", "\033x", {key(45)}},
        {"M-Escape", "\033\033", {DROP}},
        {"M-Enter", "\033\r", {DROP}},
        {"C-Space", std::string(1, '\0'), {key(3)}},
        {"BTab", "\033[Z", {key(15)}},
    });
}

// Here the final byte carries the modifier: $ is Shift, ^ is Ctrl and @ is both, which is dropped.
// In general CSI syntax $ is an intermediate byte with a final byte still to follow, so the
// decoder must end a known form such as ESC [23$ at the $. Otherwise the last row would lose the
// letter typed right after Shift+F11.
TEST(KeyDecoder, Rxvt) {
    checkTable({
        {"F1 to F4", "\033[11~\033[12~\033[13~\033[14~", {key(59), key(60), key(61), key(62)}},
        {"Home End", "\033[7~\033[8~", {key(71), key(79)}},
        {"Shift+Home Ctrl+Home Ctrl+End", "\033[7$\033[7^\033[8^", {key(71), key(119), key(117)}},
        {"Shift+F3 Shift+F10", "\033[25~\033[34~", {key(86), key(93)}},
        {"Shift+F11 Shift+F12", "\033[23$\033[24$", {key(135), key(136)}},
        {"Ctrl+F1 Ctrl+F12", "\033[11^\033[24^", {key(94), key(138)}},
        {"Ctrl+PgUp Ctrl+PgDn", "\033[5^\033[6^", {key(132), key(118)}},
        {"Shift+arrows", "\033[a\033[b\033[c\033[d", {key(72), key(80), key(77), key(75)}},
        {"Ctrl+Left Ctrl+Right", "\033Od\033Oc", {key(115), key(116)}},
        {"Ctrl+Up Ctrl+Down", "\033Oa\033Ob", {DROP, DROP}},
        {"Alt+F1 Alt+Up", "\033\033[11~\033\033[A", {key(104), DROP}},
        {"Ctrl+Shift+F1", "\033[11@", {DROP}},
        {"Shift+F11 then a key at once", "\033[23$a", {key(135), chr('a')}},
    });
}

// F1 to F5 have a second [ where other CSI sequences have a parameter or final byte. An unknown
// letter there is used up with the sequence, but Enter cannot belong to it and must survive as a
// key. Shift+F1 sends the same bytes as F11 elsewhere, so it can only decode as F11, 133.
TEST(KeyDecoder, LinuxConsole) {
    checkTable({
        {"F1 to F5",
         "\033[[A\033[[B\033[[C\033[[D\033[[E",
         {key(59), key(60), key(61), key(62), key(63)}},
        {"F6 F12", "\033[17~\033[24~", {key(64), key(134)}},
        {"Home End Ins Del", "\033[1~\033[4~\033[2~\033[3~", {key(71), key(79), key(82), key(83)}},
        {"Shift+F1 is F11 there, Shift+F3 is F13", "\033[23~\033[25~", {key(133), key(86)}},
        {"keypad 5", "\033[G", {DROP}},
        {"unknown ESC [ [ form", "\033[[F", {DROP}},
        {"ESC [ [ broken by Enter", "\033[[\r", {DROP, chr(13)}},
    });
}

// An octal escape takes at most three digits, so "\0331" is ESC followed by the character 1. ESC O
// and ESC [ are also the starts of longer sequences: settled alone, the first is Alt+O (24) and
// the second is dropped, because Alt+[ has no key number.
TEST(KeyDecoder, CharactersAndControlCodes) {
    checkTable({
        {"letters and blank", "aZ ~", {chr('a'), chr('Z'), chr(' '), chr('~')}},
        {"Ctrl+A Ctrl+C Ctrl+\\ Ctrl+]", "\x01\x03\x1c\x1d", {chr(1), chr(3), chr(28), chr(29)}},
        {"Enter is 13 and nothing after it", "\r", {chr(13)}},
        {"Ctrl+J Tab", "\n\t", {chr(10), chr(9)}},
        {"Ctrl+2", std::string(1, '\0'), {key(3)}},
        {"Esc alone", "\033", {chr(27)}},
        {"Alt+Q Alt+P", "\033q\033p", {key(16), key(25)}},
        {"Alt+A Alt+L", "\033a\033l", {key(30), key(38)}},
        {"Alt+Z Alt+X Alt+M", "\033z\033x\033m", {key(44), key(45), key(50)}},
        {"Alt with Shift is the same key", "\033X", {key(45)}},
        {"Alt+1 Alt+9 Alt+0", "\0331\0339\0330", {key(120), key(128), key(129)}},
        {"Alt+- Alt+=", "\033-\033=", {key(130), key(131)}},
        {"Alt+O alone", "\033O", {key(24)}},
        {"Alt+O before Enter", "\033O\r", {key(24), chr(13)}},
        {"Alt with ; ' , . /", "\033;\033'\033,\033.\033/", {DROP, DROP, DROP, DROP, DROP}},
        {"Alt+Backspace Alt+Tab", "\033\x7f\033\t", {DROP, DROP}},
        {"Alt+[ alone", "\033[", {DROP}},
        {"Alt with a non-ASCII key", "\033\xc3\xbc", {DROP}},
    });
}

// Whichever of 8 and 127 the terminal sends for Backspace has to come out as 8, and the other one
// as 127. The two checks swap the input bytes and the erase character together, so the expected
// keys stay the same.
TEST(KeyDecoder, EraseCharacterIsBackspace) {
    EXPECT_EQ(decodeAll("\x7f\x08", 127), (Keys{chr(8), chr(127)}));
    EXPECT_EQ(decodeAll("\x08\x7f", 8), (Keys{chr(8), chr(127)}));
}

// A valid character gives its code page byte or one drop. Invalid UTF-8 is used up a byte at a
// time where no valid start exists, so the three bytes of the surrogate give three drops. A
// character cut short gives one drop and leaves the byte that cut it: C3 followed by a gives a
// drop and then a.
TEST(KeyDecoder, Utf8IsCodePage437) {
    checkTable({
        {"umlauts and sharp s", "\xc3\xbc\xc3\x84\xc3\x9f", {chr(0x81), chr(0x8E), chr(0xE1)}},
        {"Greek beta is sharp s too", "\xce\xb2", {chr(0xE1)}},
        {"box drawing and one half", "\xe2\x96\x91\xc2\xbd", {chr(0xB0), chr(0xAB)}},
        {"superscript two is 253, left to the poll", "\xc2\xb2", {chr(253)}},
        {"no-break space is 255", "\xc2\xa0", {chr(255)}},
        {"euro sign: not in the code page", "\xe2\x82\xac", {DROP}},
        {"smiley glyph is not Ctrl+A", "\xe2\x98\xba", {DROP}},
        {"four-byte character", "\xf0\x9f\x98\x80", {DROP}},
        {"stray continuation",
         "\x80"
         "a",
         {DROP, chr('a')}},
        {"lead byte cut by a letter",
         "\xc3"
         "a",
         {DROP, chr('a')}},
        {"three-byte form cut by a sequence", "\xe2\x82\033[A", {DROP, key(72)}},
        {"overlong slash", "\xc0\xaf", {DROP, DROP}},
        {"surrogate", "\xed\xa0\x80", {DROP, DROP, DROP}},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", {DROP, DROP, DROP, DROP}},
        {"incomplete at the end", "\xe2\x96", {DROP}},
    });
}

TEST(KeyDecoder, EveryCodePageCharacterFromTheScreenTableComesBack) {
    // Stops at 254; code 255, the no-break space, has its own row in the table above.
    for (int code = 128; code < 255; ++code) {
        const char32_t cp = console::CP437_CODE_POINTS[static_cast<std::size_t>(code)];
        std::string utf8;
        // Encodes by hand, so the check does not rest on the program's own encoder. U+00FC gives
        // C0 | 3 = C3 and 80 | 3C = BC.
        if (cp < 0x800) {
            utf8 = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        } else {
            // Three bytes are enough for the rest of the code page, since its characters all lie
            // below U+10000. U+2591 gives E2, 96, 91.
            utf8 = {static_cast<char>(0xE0 | (cp >> 12)),
                    static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (cp & 0x3F))};
        }
        EXPECT_EQ(decodeAll(utf8), Keys{chr(code)}) << "code " << code;
    }
    // The printable ASCII codes come back unchanged. 127 is left out because it depends on the
    // erase character.
    for (int code = 32; code < 127; ++code) EXPECT_EQ(decodeAll(chr(code)), Keys{chr(code)});
}

// What ends a broken sequence depends on the byte that breaks it. A letter is a valid final byte
// and goes with the sequence, while ESC, a control byte, a byte from 128 up or a digit after an
// intermediate byte does not belong to it and is decoded afresh. Paste brackets are dropped one by
// one, so the pasted x between them still arrives as typed.
TEST(KeyDecoder, MalformedSequencesAreDroppedWholeAndLeakNothing) {
    checkTable({
        {"a letter ends a sequence as its final byte", "\033[1;a", {DROP}},
        {"a new ESC starts a new sequence", "\033[1;\033[A", {DROP, key(72)}},
        {"a control byte cannot belong to it", "\033[1;5\r", {DROP, chr(13)}},
        {"nor a byte from 128 up", "\033[2\xc3\xbc", {DROP, chr(0x81)}},
        {"parameter after an intermediate", "\033[1 5", {DROP, chr('5')}},
        {"incomplete at the end", "\033[15;5", {DROP}},
        {"device attributes answer", "\033[?1;2c", {DROP}},
        {"late cursor position answer", "\033[12;40R", {DROP}},
        {"paste brackets", "\033[200~x\033[201~", {DROP, chr('x'), DROP}},
        {"unknown SS3 final", "\033Ox", {DROP}},
        {"SS3 with a parameter", "\033O5P", {DROP}},
        {"unknown $ form waits for its final", "\033[99$x", {DROP}},
        {"Alt+Esc before a key", "\033\033a", {DROP, chr('a')}},
    });
}

TEST(KeyDecoder, IncompleteSequencesWaitUntilTheTimeout) {
    // Each of these can still grow into something longer, even those that are a key when nothing
    // follows, such as ESC P for Alt+P.
    for (const std::string_view bytes :
         {"\033", "\033[", "\033O", "\033[1;5", "\033\033", "\033\033[2", "\xe2\x96", "\033\xc3",
          "\033[[", "\033[24", "\033]", "\033P"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        console::SequenceSkip skip;
        // Unsettled, the decoder must report partial and use nothing, so the caller can offer the
        // same bytes again with more behind them.
        const console::DecodedKey waiting = decodeFront(bytes, false, 127, skip);
        EXPECT_TRUE(waiting.partial);
        EXPECT_EQ(waiting.length, 0u);
        // The same bytes once the wait is over: the whole start is used up in one step. Leaving
        // part of it would turn the rest into typed characters.
        const console::DecodedKey settled = decodeFront(bytes, true, 127, skip);
        EXPECT_FALSE(settled.partial);
        EXPECT_EQ(settled.length, bytes.size());
    }
}

// Terminal replies and stray sequences of any length and kind: none of their bytes becomes a
// key, and the key typed after them comes out as itself.
TEST(KeyDecoder, HostileTerminalInputGivesNoKeyAndTheKeyAfterItIsRight) {
    // Each row pairs a name with bytes that must give no key at all. The lengths run up to 100,000
    // bytes, so a limit on how much of a sequence is followed would show up as leaked characters.
    const std::vector<std::pair<std::string_view, std::string>> hostile = {
        {"73-byte CSI", "\033[" + std::string(70, '1') + "~"},
        {"5000-byte CSI", "\033[" + std::string(4000, '1') + ";" + std::string(995, '2') + "m"},
        {"long CSI with intermediates", "\033[?" + std::string(100, '9') + " $q"},
        {"long SS3", "\033O" + std::string(200, '5') + "P"},
        {"OSC with ST", "\033]0;window title\033\\"},
        {"OSC with BEL", "\033]2;window title\a"},
        {"DCS with ST", "\033P1$r0;1m\033\\"},
        {"DCS with BEL", "\033P+q544e\a"},
        {"APC with ST", "\033_Gi=31;OK\033\\"},
        {"APC with BEL", "\033_application\a"},
        {"PM with ST", "\033^privacy message\033\\"},
        {"PM with BEL", "\033^privacy message\a"},
        {"SOS with ST", "\033Xstart of string\033\\"},
        {"SOS with BEL", "\033Xstart of string\a"},
        {"OSC colour reply", "\033]11;rgb:ffff/ffff/dddd\033\\"},
        {"OSC colour reply with BEL", "\033]4;1;rgb:cdcd/0000/0000\a"},
        {"OSC with UTF-8 and format effectors",
         "\033]0;Gr\xc3\xbc\xc3\x9f"
         "e \xc3\x9c\r\n\t\b\v\f\x7f\a"},
        {"string cancelled by CAN", "\033]0;abc\x18"},
        {"long OSC reply", "\033]52;c;" + std::string(3000, 'Q') + "\a"},
        {"OSC 52 clipboard reply of 8 KB", "\033]52;c;" + std::string(8000, 'Q') + "\a"},
        {"DCS of 100,000 bytes with ST", "\033P" + std::string(100000, 'd') + "\033\\"},
        {"Alt+Esc before an OSC", "\033\033]0;title\a"},
        {"DSR answer arriving late", "\033[24;80R"},
        {"device attributes answer", "\033[?64;1;2;6;9;15;22c"},
        {"8-bit CSI cursor reply",
         "\x9b"
         "12;40R"},
        {"UTF-8 CSI cursor reply",
         "\xc2\x9b"
         "12;40R"},
        {"8-bit OSC with 8-bit ST",
         "\x9d"
         "0;title\x9c"},
        {"UTF-8 OSC with UTF-8 ST",
         "\xc2\x9d"
         "0;title\xc2\x9c"},
        {"8-bit OSC with Ü and ß in the title",
         "\x9d"
         "0;\xc3\x9c\xc3\x9f\x9c"},
        {"8-bit DCS with BEL",
         "\x90"
         "1$r0;1m\a"},
        {"UTF-8 DCS with ST",
         "\xc2\x90"
         "1$r0;1m\033\\"},
        {"8-bit APC, PM and SOS",
         "\x9f"
         "app\x9c\x9e"
         "pm\x9c\x98"
         "sos\x9c"},
        {"8-bit OSC of 10,000 bytes", std::string("\x9d").append(10000, 'o').append("\x9c")},
        {"long 8-bit CSI", std::string("\x9b").append(300, '7').append("m")},
        {"X10 mouse report", "\033[M !!"},
        {"X10 mouse report at the far corner", "\033[M\xff\xff\xff"},
        {"8-bit X10 mouse report",
         "\x9b"
         "M#~~"},
        {"SGR mouse report", "\033[<0;120;40M"},
    };
    for (const auto& [name, bytes] : hostile) {
        SCOPED_TRACE(name);
        // The three followers start differently: a plain letter, a new ESC sequence and a control
        // byte. A sequence that runs on too far would swallow the k, and one that ends too early
        // would leave keys in front of it.
        for (const std::string& after :
             {std::string("k"), std::string("\033[A"), std::string("\x1d")}) {
            // Decoded alone with a fresh skip state, this is what the follower must still give
            // after the hostile bytes.
            const Keys expected = decodeAll(after);
            EXPECT_EQ(withoutDrops(decodeAll(bytes + after)), expected)
                << "after " << testing::PrintToString(after);
            // Byte by byte, a sequence is nearly always cut in the middle, so this run depends on
            // the skip state surviving between reads.
            EXPECT_EQ(withoutDrops(decodeFed(bytes + after)), expected)
                << "split into one-byte reads";
        }
    }
}

// A string sequence broken by a new ESC ends there, as a terminal takes it: the new sequence
// is decoded as itself.
TEST(KeyDecoder, AStringSequenceEndsWhereANewSequenceStarts) {
    // The ESC that breaks a string belongs to the new sequence, so ESC P data ESC x gives a drop
    // and then Alt+X, 45. An introducer with nothing behind it is an Alt key instead, if that key
    // has a number. In the last row the closing ESC could have begun the string terminator, so at
    // the end it goes with the string and is no Esc key.
    checkTable({
        {"OSC then Up", "\033]0;title\033[A", {DROP, key(72)}},
        {"DCS then Alt+X", "\033Pdata\033x", {DROP, key(45)}},
        {"Alt+P alone", "\033P", {key(25)}},
        {"Alt+Shift+X alone", "\033X", {key(45)}},
        {"Alt+] alone is no key", "\033]", {DROP}},
        {"an unterminated string at the end", "\033]0;title\033", {DROP}},
    });
}

// A terminal in 8-bit mode sends CSI, SS3 and the string introducers as single bytes (or, in
// UTF-8, as C2 and that byte): the same keys as their 7-bit forms, the same sequences dropped.
TEST(KeyDecoder, EightBitControlsActAsTheirSevenBitForms) {
    // The literals are split after the hex escapes because such an escape takes in every hex digit
    // that follows: "\x9bA" would be one number too large for a char. A lone 8F is dropped
    // although ESC O alone is Alt+O, since no Alt key sends that byte. After C2 the second byte
    // decides: 9B makes a control, A3 the pound sign, code 9C.
    checkTable({
        {"8-bit CSI Up",
         "\x9b"
         "A",
         {key(72)}},
        {"UTF-8 CSI F5",
         "\xc2\x9b"
         "15~",
         {key(63)}},
        {"8-bit SS3 F1",
         "\x8f"
         "P",
         {key(59)}},
        {"SS3 alone is no Alt+O", "\x8f", {DROP}},
        {"8-bit cursor reply",
         "\x9b"
         "12;40R",
         {DROP}},
        {"8-bit OSC",
         "\x9d"
         "0;title\x9c"
         "k",
         {DROP, chr('k')}},
        {"ESC before an 8-bit CSI",
         "\033\x9b"
         "A",
         {DROP, key(72)}},
        {"other C1 controls alone", "\x85\xc2\x84\x9c", {DROP, DROP, DROP}},
        {"C2 then a character is no control", "\xc2\xa3", {chr(0x9C)}},
    });
}

// What a string sequence holds and what ends it: a C0 control that no string holds ends it
// and is a key, so Ctrl+] always ends the session.
TEST(KeyDecoder, AByteNoStringHoldsEndsItAndIsAKey) {
    // With nothing between introducer and control byte, the introducer counts as the Alt key it
    // also is, so ESC P then 1D gives 25 and 29. Once the string has content, it is dropped and
    // only the control byte is a key, after which decoding is back to normal and the letters l and
    // e count as typed. The second byte of Ü is 9C, the same value as the 8-bit string terminator,
    // so the decoder has to follow whole UTF-8 characters inside a string.
    checkTable({
        {"Alt+P then Ctrl+]", "\033P\x1d", {key(25), chr(29)}},
        {"Alt+X then Ctrl+]", "\033X\x1d", {key(45), chr(29)}},
        {"Alt+] then Ctrl+]", "\033]\x1d", {DROP, chr(29)}},
        {"Ctrl+] inside an unterminated OSC",
         "\033]0;ti\x1dle",
         {DROP, chr(29), chr('l'), chr('e')}},
        {"Ctrl+C inside a DCS", "\033Pabc\x03", {DROP, chr(3)}},
        {"Ctrl+] inside an 8-bit OSC",
         "\x9d"
         "0;x\x1d",
         {DROP, chr(29)}},
        {"format effectors and DEL belong to it",
         "\033]0;a\r\n\t\b\x7f"
         "b\a",
         {DROP}},
        {"8-bit ST ends a 7-bit string",
         "\033]0;x\x9c"
         "k",
         {DROP, chr('k')}},
        {"Ü in a title is no ST",
         "\033]0;\xc3\x9c"
         "k\a",
         {DROP}},
        {"a C1 CSI inside a string starts anew",
         "\033]0;x\x9b"
         "A",
         {DROP, key(72)}},
        {"an X10 report cut by Ctrl+]", "\033[M \x1d", {DROP, chr(29)}},
    });
}

TEST(KeyDecoder, ALongSequenceIsUsedUpAsItArrives) {
    for (const std::string_view introducer : {"\033[", "\x9b", "\xc2\x9b"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(introducer)));
        const std::string bytes = std::string(introducer).append(1000, '1');
        console::SequenceSkip skip;
        // Still unsettled, and no final byte has come, yet the decoder takes all of it. The short
        // starts in the test above are held instead, with a length of 0.
        const console::DecodedKey d = decodeFront(bytes, false, 127, skip);
        EXPECT_TRUE(d.partial);
        EXPECT_EQ(d.length, bytes.size());  // nothing of it is held
        EXPECT_EQ(d.key, DROP);
        // The next read has no introducer; only skip tells that these digits continue the
        // sequence. The ~ ends it with a single drop, and the a after it is a key again.
        EXPECT_EQ(decodeAll(std::string(500, '2') + "~a", 127, skip), (Keys{DROP, chr('a')}));
    }
    // A string of any length: each read is used up but for at most the start of a character.
    for (const std::string_view introducer : {"\033]", "\x9d", "\xc2\x90"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(introducer)));
        console::SequenceSkip stringSkip;
        std::string held;
        for (int read = 0; read < 100; ++read) {
            held += read == 0 ? std::string(introducer) : "";
            // Each read ends in the middle of Ü, so the decoder faces a split character every
            // time.
            held += std::string(1000, 'x') + "\xc3";
            const console::DecodedKey part = decodeFront(held, false, 127, stringSkip);
            ASSERT_TRUE(part.partial);
            // The C3 must not be used up: on its own, the 9C that follows would be taken for the
            // string terminator, and the x bytes after it would come out as keys.
            ASSERT_EQ(held.size() - part.length, 1u);  // the lead byte of Ü waits
            held.erase(0, part.length);
            // Completes the Ü, so the next read starts with C3 9C and must stay inside the string.
            held += "\x9c";
        }
        // What is left is one whole Ü. The BEL then ends the string, so 100 reads give one drop in
        // all, followed by the typed a.
        EXPECT_EQ(decodeAll(held + "\aa", 127, stringSkip), (Keys{DROP, chr('a')}));
    }
}

TEST(KeyDecoder, SequenceTableIsPrefixFreeAndEveryEntryDecodesAsItself) {
    const auto table = console::keySequences();
    // Guards against an empty or cut table, with which the loops below would pass without checking
    // much.
    ASSERT_GT(table.size(), 100u);
    for (const console::KeySequence& a : table) {
        const std::string_view bytes = a.bytes();
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        for (const console::KeySequence& b : table) {
            // Compares addresses, not contents, so two entries with the same bytes are still
            // checked against each other and fail, each being a prefix of the other.
            if (&a == &b) continue;
            EXPECT_FALSE(b.bytes().starts_with(bytes)) << "prefix of another entry";
        }
        EXPECT_TRUE(a.keyNumber == console::DROPPED || console::isKeyNumber(a.keyNumber));
        console::SequenceSkip skip;
        // Decoded unsettled: since no entry starts another, a complete one must be recognised at
        // once without waiting for a timeout.
        const console::DecodedKey d = decodeFront(bytes, false, 127, skip);
        EXPECT_FALSE(d.partial);
        EXPECT_EQ(d.length, bytes.size());
        EXPECT_EQ(d.key, a.keyNumber == console::DROPPED ? DROP : key(a.keyNumber));
        // Each shorter start has to wait. If one were finished early, the remaining bytes of the
        // entry would be decoded as separate keys.
        for (std::size_t n = 1; n < bytes.size(); ++n)
            EXPECT_TRUE(decodeFront(bytes.substr(0, n), false, 127, skip).partial)
                << "prefix " << n;
    }
}

// The key numbers of the keyboard service that give two-byte key strings, and what they are.
struct KeyNumbers {
    // Both ends belong to the range; a single key has first equal to last.
    int first, last;
    std::string_view keys;
    bool sent = true;  // some terminal sends a key that gives it
};

// The ranges do not overlap and leave gaps, such as 74, 76 and 78. A decoder entry with a number
// in a gap fails the last test, and so does a number listed here as sent that no input reaches.
const KeyNumbers KEY_NUMBER_TABLE[] = {
    {3, 3, "Ctrl+2"},
    {15, 15, "Shift+Tab"},
    {16, 25, "Alt+Q, W, E, R, T, Y, U, I, O, P"},
    {30, 38, "Alt+A, S, D, F, G, H, J, K, L"},
    {44, 50, "Alt+Z, X, C, V, B, N, M"},
    {59, 68, "F1 to F10"},
    {71, 73, "Home, Up, PgUp"},
    {75, 75, "Left"},
    {77, 77, "Right"},
    {79, 83, "End, Down, PgDn, Ins, Del"},
    {84, 93, "Shift+F1 to Shift+F10"},
    {94, 103, "Ctrl+F1 to Ctrl+F10"},
    {104, 113, "Alt+F1 to Alt+F10"},
    {114, 114, "Ctrl+PrtSc", false},
    {115, 119, "Ctrl+Left, Ctrl+Right, Ctrl+End, Ctrl+PgDn, Ctrl+Home"},
    {120, 131, "Alt+1 to Alt+9, Alt+0, Alt+-, Alt+="},
    {132, 132, "Ctrl+PgUp"},
    {133, 140, "F11, F12, Shift+F11, Shift+F12, Ctrl+F11, Ctrl+F12, Alt+F11, Alt+F12"},
};

// Gives the row whose range holds the number, or null for a number in a gap. The pointer stays
// valid because the table is static.
const KeyNumbers* tableRowOf(int keyNumber) {
    for (const KeyNumbers& row : KEY_NUMBER_TABLE)
        if (keyNumber >= row.first && keyNumber <= row.last) return &row;
    return nullptr;
}

// What terminals may send: every byte alone and after ESC (Alt), and the control sequence
// forms (SS3, the Linux console's CSI [, CSI with up to two parameters) with every final
// byte, alone and after ESC.
std::vector<std::string> terminalInputs() {
    std::vector<std::string> inputs;
    // The counter is an int because an 8-bit one would never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        inputs.push_back(chr(b));
        inputs.push_back({'\033', static_cast<char>(b)});
    }
    // All 52 letters and the four other final bytes that the tables above use for keys.
    const std::string_view finals = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz~$^@";
    std::vector<std::string> sequences;
    for (const char final : finals) {
        sequences.push_back(std::string("\033O") + final);
        sequences.push_back(std::string("\033[[") + final);
        // Number 0 means that no number is written and modifier 1 that no modifier is written, so
        // 0 and 1 with A give ESC [A, and 15 and 5 with ~ give ESC [15;5~. The upper end of 34
        // takes in the highest number in the rxvt table, Shift+F10.
        for (int number = 0; number <= 34; ++number)
            for (int modifier = 1; modifier <= 8; ++modifier) {
                std::string sequence = "\033[";
                if (number > 0) sequence.append(std::to_string(number));
                if (modifier > 1) sequence.append(";").append(std::to_string(modifier));
                sequences.push_back(sequence.append(1, final));
            }
    }
    for (const std::string& sequence : sequences) {
        inputs.push_back(sequence);
        // The second copy has one more ESC in front, as terminals send for Alt. With 56 final
        // bytes and 282 sequences for each, the result is 2 * 15,792 + 512 = 32,096 inputs.
        inputs.push_back(std::string(1, '\033').append(sequence));
    }
    return inputs;
}

// No terminal input gives a key number outside the keyboard table, and every key of the
// table that terminals send is reached.
TEST(KeyDecoder, TerminalInputGivesExactlyTheKeyNumbersOfTheKeyboardTable) {
    std::set<int> reached;
    for (const std::string& input : terminalInputs()) {
        for (const std::string& k : decodeAll(input)) {
            // One-byte characters and drops carry no key number.
            if (k.size() != 2) continue;
            ASSERT_EQ(k[0], '\0') << testing::PrintToString(input);
            // Through the unsigned type, since a number such as 133 would be negative where char
            // is signed and match no row.
            const int number = static_cast<std::uint8_t>(k[1]);
            EXPECT_NE(tableRowOf(number), nullptr)
                << "key number " << number << " from " << testing::PrintToString(input);
            reached.insert(number);
        }
    }
    // Checks both directions: a sent number must have been reached, and 114, marked as not sent,
    // must not have been. If a terminal form for it is added to the decoder, its row has to change
    // as well.
    for (const KeyNumbers& row : KEY_NUMBER_TABLE)
        for (int number = row.first; number <= row.last; ++number)
            EXPECT_EQ(reached.contains(number), row.sent) << number << " of " << row.keys;
}

}  // namespace
