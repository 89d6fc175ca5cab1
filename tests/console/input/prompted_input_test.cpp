// Prompted input on the scripted console device: the fields and their rejections as exact
// stream bytes, the layout on the screen model, the keyboard's grouping, the label line,
// the break stop and the end of redirected input.
#include "console/input/prompted_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_output.hpp"
#include "tests/support/console_rig.hpp"
#include "tests/support/dialogue.hpp"
#include "tests/support/fake_console_device.hpp"

namespace {

using support::HOST_PROMPT;
using support::HOST_QUESTION;
using support::PORT_PROMPT;
using support::PORT_QUESTION;
const std::string LEFT = "\033[D", INS = "\033[2~", HOME = "\033[H";

// One run of the console on the fake device, started like the program starts it.
struct Session {
    support::FakeConsoleDevice device;
    console::Console console{device};

    Session(bool inputTerminal, bool outputTerminal, int width = 80, int row = 1) {
        device.inputTerminal = inputTerminal;
        device.outputTerminal = outputTerminal;
        device.size = {width, 25};
        device.cursorAnswer = console::CursorPosition{row, 1};
        device.endAfterScript = !inputTerminal;
        console::startConsole(console);
    }

    std::string rowText(int row) const { return support::rowText(console.screen, row); }

    std::string streamed() {
        console::flushOutput(console);
        return device.streamBytes;
    }

    std::size_t bells() {
        console::flushOutput(console);
        return static_cast<std::size_t>(std::ranges::count(device.screenBytes, '\a'));
    }
};

// Neither standard input nor output is a terminal: the exact bytes of the dialogue, and
// nothing on a screen.
TEST(PromptedInput, IntegerFieldValuesAndRejections) {
    struct IntegerCase {
        std::string_view typed;
        std::int16_t value;          // of the first line, or of the line "7" after a rejection
        std::string_view rejection;  // empty: accepted; "-": rejected without an error text
        std::string_view echo = {};  // the finished line when it differs from the typed bytes
    };
    const IntegerCase cases[] = {
        {"23", 23, ""},
        {"", 0, ""},
        {"2 3", 23, ""},
        {"23.5", 24, ""},
        {"22.5", 22, ""},
        {"-1", -1, ""},
        {"&H50", 80, ""},
        {"&HFFFF", -1, ""},
        {"1E3", 1000, ""},
        {"32767", 32767, ""},
        {"-32768", -32768, ""},
        {"  23  ", 23, ""},
        {"23\x1C", 23, "", "23 "},  // Right at the end of the line places a blank
        {"32768", 7, "Overflow"},
        {"-32769", 7, "Overflow"},
        {"32767.5", 7, "Overflow"},
        {"2.5%", 7, "Type mismatch"},
        {"abc", 7, "-"},
        {"23abc", 7, "-"},
        {"23,", 7, "-"},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(std::string(c.typed));
        Session s(false, false);
        s.device.type(std::string(c.typed) + "\r");
        if (!c.rejection.empty()) s.device.type("7\r");
        EXPECT_EQ(console::inputInteger(s.console, PORT_QUESTION), c.value);
        std::string expected = PORT_PROMPT;
        expected += c.echo.empty() ? c.typed : c.echo;
        expected += "\r\n";
        if (!c.rejection.empty()) {
            expected += "\r\n";
            if (c.rejection != "-") expected += std::string(c.rejection) + "\r\n";
            expected += "Redo from start\r\n" + PORT_PROMPT + "7\r\n";
        }
        EXPECT_EQ(s.streamed(), expected);
        EXPECT_TRUE(s.device.screenBytes.empty());
    }
}

TEST(PromptedInput, TextFieldValuesAndRejections) {
    struct TextCase {
        std::string_view typed;
        std::string_view field;  // of the first line, or of the line "ok" after a rejection
        bool rejected;
    };
    const TextCase cases[] = {
        {"192.168.0.2", "192.168.0.2", false},
        {"  s  ", "s", false},
        {"\" s\"", " s", false},
        {"\"a,b\"", "a,b", false},
        {"\"ab", "ab", false},       // no closing quote: to the end of the line
        {"\"ab\"   ", "ab", false},  // blanks after the closing quote
        {"a\"b", "a\"b", false},     // a quote inside an unquoted field is a byte
        {"", "", false},
        {"\"\"", "", false},
        {"a,b", "ok", true},
        {"\"ab\"c", "ok", true},
        {"\"a\" ,b", "ok", true},
        {",", "ok", true},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(std::string(c.typed));
        Session s(false, false);
        s.device.type(std::string(c.typed) + "\r");
        if (c.rejected) s.device.type("ok\r");
        EXPECT_EQ(console::inputText(s.console, HOST_QUESTION), c.field);
        std::string expected = HOST_PROMPT + std::string(c.typed) + "\r\n";
        if (c.rejected) expected += "\r\nRedo from start\r\n" + HOST_PROMPT + "ok\r\n";
        EXPECT_EQ(s.streamed(), expected);
    }
}

TEST(PromptedInput, RedirectedBytesActAsKeys) {
    Session s(false, false);
    // 0 is placed as 254, 10 is ignored, 8 deletes, 9 places blanks to the next stop of 8,
    // 27 erases what came before it.
    s.device.type(std::string("xyz\033a\0b\nc\bd\te\r", 14));
    EXPECT_EQ(console::inputText(s.console, "P"),
              "a\xFE"
              "bd    e");
    EXPECT_EQ(s.streamed(),
              "P? a\xFE"
              "bd    e\r\n");
    // 10 is not Ctrl+Enter here: insert mode (Ctrl+R after Ctrl+K, Home) stays on.
    s.device.type("ab\x0B\x12\nx\r");
    EXPECT_EQ(console::inputText(s.console, "P"), "xab");
}

TEST(PromptedInput, RedirectedGroupsOfSixteenAreRefusedWhole) {
    Session s(false, true);  // standard output on the terminal: the bytes show as if typed
    // 15 groups of 16 fit; the 16th would make 256 bytes and is refused with one bell.
    s.device.type(std::string(240, 'a') + std::string(16, 'b') + "\r");
    const console::Text field = console::inputText(s.console, "P");
    EXPECT_EQ(field, std::string(240, 'a'));
    EXPECT_EQ(s.bells(), 1u);
    EXPECT_EQ(s.rowText(1), "P? " + std::string(77, 'a'));
    EXPECT_EQ(s.rowText(4), std::string(3, 'a'));
    EXPECT_EQ(s.console.screen.cursorRow, 5);
}

TEST(PromptedInput, EndOfRedirectedInputIsError62AfterTheWholeLine) {
    {
        Session s(false, false);
        s.device.type("abc");
        EXPECT_THROW(console::inputText(s.console, "P"), console::ProgramEnd);
        const std::string out = s.streamed();
        EXPECT_TRUE(
            out.starts_with("P? \r\nInput past end of file in module FERNKOM  at address 0DC4:"))
            << out;
        EXPECT_EQ(out.size(), std::string_view("P? \r\nInput past end of file in module FERNKOM  "
                                               "at address 0DC4:0000\r\n")
                                  .size());
        EXPECT_EQ(s.console.stopCode, 62);
    }
    {
        // On the terminal the report follows the end of the typed text, not the cursor:
        // the text spans two rows and Home (Ctrl+K) left the edit position on the first.
        Session s(false, true);
        s.device.type(std::string(30, 'x') + "\x0B");
        EXPECT_THROW(console::inputInteger(s.console, PORT_QUESTION), console::ProgramEnd);
        EXPECT_EQ(s.rowText(2), std::string(7, 'x'));
        EXPECT_TRUE(s.rowText(3).starts_with("Input past end of file in module FERNKOM  at"));
    }
}

TEST(PromptedInput, StreamModeGetsThePromptAndTheFinishedLineOnce) {
    Session s(true, false);  // typing shows on the terminal of standard input only
    s.device.type("abd" + LEFT + INS + "c\r");
    EXPECT_EQ(console::inputText(s.console, HOST_QUESTION), "abcd");
    EXPECT_EQ(s.streamed(), HOST_PROMPT + "abcd\r\n");
    EXPECT_EQ(s.rowText(1), "abcd");
    EXPECT_EQ(s.console.screen.cursorRow, 2);  // the line end is made on the screen too
    EXPECT_EQ(s.console.screen.cursorColumn, 1);
}

// Both are the terminal from here on.
TEST(PromptedInput, RejectedLineLeavesAnEmptyRowThenTheMessagesAndThePromptAgain) {
    Session s(true, true);
    s.device.type("abc\r");
    s.device.type("32768\r", 100);
    s.device.type("23\r", 100);
    EXPECT_EQ(console::inputInteger(s.console, PORT_QUESTION), 23);
    const std::string rows[] = {PORT_PROMPT + "abc",
                                "",
                                "Redo from start",
                                PORT_PROMPT + "32768",
                                "",
                                "Overflow",
                                "Redo from start",
                                PORT_PROMPT + "23"};
    for (int row = 1; row <= 8; ++row) EXPECT_EQ(s.rowText(row), rows[row - 1]) << row;
    EXPECT_EQ(s.console.screen.cursorRow, 9);
    EXPECT_EQ(s.console.screen.cursorColumn, 1);
}

TEST(PromptedInput, LineEndStartsFromTheCursorRow) {
    // 23 + 80 + 17 bytes from column 58: three rows; Enter with the edit position at 0.
    const std::string typed = std::string(23, 'a') + std::string(80, 'b') + std::string(17, 'c');
    {
        Session s(true, true);
        s.device.type(typed + HOME + "\r");
        EXPECT_EQ(console::inputText(s.console, PORT_QUESTION), typed);
        EXPECT_EQ(s.rowText(1), PORT_PROMPT + std::string(23, 'a'));
        EXPECT_EQ(s.rowText(2), std::string(80, 'b'));
        EXPECT_EQ(s.rowText(3), std::string(17, 'c'));
        EXPECT_EQ(s.console.screen.cursorRow, 2);  // the next output overwrites the text
        EXPECT_EQ(s.console.screen.cursorColumn, 1);
    }
    {
        // On the region bottom the wrap scrolls, and the input start moves up with the text.
        Session s(true, true, 80, 24);
        s.device.type(typed + HOME + "\r");
        EXPECT_EQ(console::inputText(s.console, PORT_QUESTION), typed);
        EXPECT_EQ(s.rowText(22), PORT_PROMPT + std::string(23, 'a'));
        EXPECT_EQ(s.rowText(23), std::string(80, 'b'));
        EXPECT_EQ(s.rowText(24), std::string(17, 'c'));
        EXPECT_EQ(s.console.screen.cursorRow, 23);
    }
}

TEST(PromptedInput, ShortenedLineIsBlankedAndTheCursorWrapsPastTheRowEnd) {
    Session s(true, true, 80, 24);
    // 23 bytes fill the prompt row exactly: the cursor goes to column 1 of the next row,
    // which on the region bottom scrolls first. Backspace then shortens the line.
    s.device.type(std::string(23, 'a'));
    s.device.type(std::string("\x7F\x7F", 2) + "\r", 100);  // the erase character is Backspace
    EXPECT_EQ(console::inputText(s.console, PORT_QUESTION), std::string(21, 'a'));
    EXPECT_EQ(s.rowText(23), PORT_PROMPT + std::string(21, 'a'));
    EXPECT_EQ(s.console.screen.cursorRow, 24);
}

TEST(PromptedInput, TypedAheadKeysTakeEffectInOrderAndGroupsAreRefusedWhole) {
    Session s(true, true);
    s.device.type("ac" + LEFT + INS + "b" + HOME + INS + "\r");
    EXPECT_EQ(console::inputText(s.console, "P"), "abc");

    Session full(true, true);
    full.device.type(std::string(250, 'a'));
    full.device.type("bcdefg", 100);  // typed at once: one group of 6 that does not fit
    full.device.type("\r", 100);
    EXPECT_EQ(console::inputText(full.console, "P"), std::string(250, 'a'));
    EXPECT_EQ(full.bells(), 1u);
}

TEST(PromptedInput, KeyboardCharactersAndTheLostCode253) {
    Session s(true, true);
    // ² is code 253: taken from the keyboard and lost; ü is 129, an ordinary character.
    s.device.type(
        "a\xC2\xB2"
        "b\xC3\xBC\r");
    EXPECT_EQ(console::inputText(s.console, "P"), "ab\x81");
}

TEST(PromptedInput, CtrlTSwitchesTheLabelLine) {
    {
        Session s(true, true);
        s.device.type(
            "ab\x14"
            "c\r");
        EXPECT_EQ(console::inputText(s.console, "P"), "abc");
        EXPECT_EQ(s.rowText(25),
                  "1       2       3       4       5       6       7       8"
                  "       9       10");
        EXPECT_TRUE(s.console.screen.labelLine);
    }
    {
        Session s(true, true);
        s.device.type("\x14\x14\r");
        console::inputText(s.console, "P");
        EXPECT_EQ(s.rowText(25), "");
        EXPECT_FALSE(s.console.screen.labelLine);
    }
    {
        Session s(true, true, 40);
        s.device.type("\x14\r");
        console::inputText(s.console, "P");
        EXPECT_EQ(s.rowText(25), "1       2       3       4       5");
    }
}

TEST(PromptedInput, CursorShapeFollowsInsertMode) {
    Session s(true, true);
    s.device.type("a");
    s.device.type(INS, 100);
    s.device.type("\r", 100);
    console::inputText(s.console, "P");
    const std::size_t underline = s.device.screenBytes.find("\033[4 q");
    const std::size_t block = s.device.screenBytes.find("\033[2 q");
    ASSERT_NE(underline, std::string::npos);
    ASSERT_NE(block, std::string::npos);
    EXPECT_LT(underline, block);
}

TEST(PromptedInput, BreakStopsAfterTheTypedText) {
    {
        Session s(true, true);
        s.device.type("abc" + LEFT + LEFT + "\x03");
        s.device.type("k", 500);  // the key of the key-wait step
        EXPECT_THROW(console::inputText(s.console, "P"), console::ProgramEnd);
        EXPECT_EQ(s.rowText(1), "P? abc*Break*");
        EXPECT_EQ(s.rowText(2), "Hit any key to return to system");
        EXPECT_EQ(s.console.stopCode, console::BREAK_STOP_CODE);
    }
    {
        Session s(true, true);  // Ctrl+Break comes as SIGINT
        s.device.type("ab" + LEFT);
        s.device.type("", 100, console::SIGNAL_BREAK);
        s.device.type("k", 500);
        EXPECT_THROW(console::inputText(s.console, "P"), console::ProgramEnd);
        EXPECT_EQ(s.rowText(1), "P? ab*Break*");
    }
    {
        Session s(false, false);
        s.device.type("ab\x03");
        EXPECT_THROW(console::inputText(s.console, "P"), console::ProgramEnd);
        EXPECT_EQ(s.streamed(), "P? *Break*");
    }
}

}  // namespace
