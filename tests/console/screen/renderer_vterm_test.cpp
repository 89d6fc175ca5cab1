// The renderer against a real terminal emulator: random received data goes through the print
// path one byte per item, the gathered frames go into a libvterm screen, and what that screen
// shows must be the model, cell for cell, with the cursor where the model has it. The frames
// may hold only the control sequences the renderer itself writes, never one from the data.
#include <gtest/gtest.h>

#if FERNKOM_HAVE_VTERM

#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_output.hpp"
#include "console/screen/screen_renderer.hpp"
#include "console/screen/text_screen.hpp"
#include "console/terminal/character_set.hpp"
#include "console/waits/console_waits.hpp"
#include "tests/support/fake_console_device.hpp"
#include "tests/support/glyphs.hpp"
#include "tests/support/renderer_output_check.hpp"
#include "tests/support/vterm_screen.hpp"

namespace {

struct TerminalCase {
    std::string_view name;
    int columns, rows;
    std::optional<console::CursorPosition> cursorAnswer;  // none: the query gets no answer
    std::string_view charset = "UTF-8";  // another one: the emulator is an 8-bit terminal
    int startColumns = 0;  // the terminal's width at start-up, when it was resized since
};

const TerminalCase TERMINALS[] = {
    {"80x25, no answer to the cursor query", 80, 25, std::nullopt},
    {"80x25, started mid-screen", 80, 25, console::CursorPosition{12, 40}},
    {"80x25, started on the last row", 80, 25, console::CursorPosition{25, 3}},
    {"40x25", 40, 25, std::nullopt},
    {"80x50", 80, 50, std::nullopt},
    {"80x43, started on the last row", 80, 43, console::CursorPosition{43, 80}},
    {"80x24: the model's last row is not shown", 80, 24, std::nullopt},
    {"100x30: wider and taller than the model", 100, 30, std::nullopt},
    {"60x20: smaller than the model", 60, 20, std::nullopt},
    {"30x10: a window of the model", 30, 10, std::nullopt},
    {"40x25, the 80-column model of a start at 80x25", 40, 25, std::nullopt, "UTF-8", 80},
    {"80x25, ISO-8859-1", 80, 25, std::nullopt, "ISO-8859-1"},
    {"60x20, C locale", 60, 20, std::nullopt, "ANSI_X3.4-1968"},
};

// The 8-bit cases are read back on a Latin-1 terminal (the ASCII ones get no byte from 128).
bool eightBit(const TerminalCase& terminal) { return !console::isUtf8(terminal.charset); }

// What the terminal shows for a code: its glyph, or on a Latin-1 terminal the character of the
// table's byte; the lines of the graphics set come out as the same lines.
std::string expectedCell(const console::GlyphTable& table, bool latin1, std::uint8_t code) {
    const console::Glyph& glyph = table.glyphs[code];
    if (!latin1 || glyph.lineSet) return std::string(support::utf8Glyph(code));
    const auto byte = static_cast<std::uint8_t>(glyph.bytes[0]);
    if (byte < 0x80) return std::string(1, static_cast<char>(byte));
    return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

// --- random received data --------------------------------------------------------------------

enum class DataKind { AnyByte, PrintableRuns, ScrollStorm, ControlMix };
constexpr DataKind DATA_KINDS[] = {DataKind::AnyByte, DataKind::PrintableRuns,
                                   DataKind::ScrollStorm, DataKind::ControlMix};
constexpr std::uint8_t SCREEN_CONTROLS[] = {7, 9, 10, 11, 12, 13, 28, 29, 30, 31};

class DataSource {
public:
    DataSource(std::mt19937& random, DataKind kind) : random_(random), kind_(kind) {}

    std::uint8_t next() {
        switch (kind_) {
            case DataKind::AnyByte: return static_cast<std::uint8_t>(pick(0, 255));
            case DataKind::PrintableRuns:
                if (runLeft_ == 0) {
                    runLeft_ = pick(20, 600);
                    return pick(0, 3) == 0 ? control() : '\r';
                }
                --runLeft_;
                return printable();
            case DataKind::ScrollStorm:
                if (pick(0, 3) == 0) return printable();
                return pick(0, 9) == 0 ? control() : (pick(0, 1) == 0 ? '\n' : '\r');
            case DataKind::ControlMix:
                return pick(0, 1) == 0 ? control() : static_cast<std::uint8_t>(pick(0, 255));
        }
        return 0;
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

private:
    std::uint8_t printable() {
        const int v = pick(0, 221);  // 32..126 and 128..254
        return static_cast<std::uint8_t>(v < 95 ? 32 + v : 128 + (v - 95));
    }
    std::uint8_t control() { return SCREEN_CONTROLS[pick(0, std::size(SCREEN_CONTROLS) - 1)]; }

    std::mt19937& random_;
    DataKind kind_;
    int runLeft_ = 0;
};

// --- one console on the fake terminal, read back through libvterm -----------------------------

class RenderedConsole {
public:
    explicit RenderedConsole(const TerminalCase& terminal)
        : terminal_(terminal),
          vterm_(
              terminal.rows, terminal.columns,
              eightBit(terminal) ? support::TerminalInput::Latin1 : support::TerminalInput::Utf8),
          native_(terminal.rows, terminal.columns, support::TerminalInput::EightBit) {
        device_.inputTerminal = true;
        device_.outputTerminal = true;
        device_.charset = terminal.charset;
        device_.size = {terminal.startColumns != 0 ? terminal.startColumns : terminal.columns,
                        terminal.rows};
        device_.cursorAnswer = terminal.cursorAnswer;
        console::startConsole(console_);
        if (terminal.startColumns != 0) resize(terminal.rows, terminal.columns);
    }

    // The terminal window changes its size: SIGWINCH as the console takes it.
    void resize(int rows, int columns) {
        terminal_.rows = rows;
        terminal_.columns = columns;
        vterm_.resize(rows, columns);
        native_.resize(rows, columns);
        device_.size = {columns, rows};
        device_.pendingSignals |= console::SIGNAL_RESIZE;
        console::reactToSignals(console_);
    }

    const support::FakeConsoleDevice& device() const { return device_; }

    console::Console& console() { return console_; }
    const support::VtermScreen& vterm() const { return vterm_; }
    // What the terminal answered, libvterm's own 8-bit mode included on an 8-bit terminal.
    std::string replies() { return vterm_.takeReplies() + native_.takeReplies(); }

    // Flushes and hands the new frame bytes to the emulator; true when a bell sounded.
    bool flush() {
        const int bellsBefore = vterm_.bells();
        console::flushOutput(console_);
        const std::string_view frame = std::string_view(device_.screenBytes).substr(fed_);
        vterm_.feed(frame);
        if (eightBit(terminal_)) native_.feed(frame);
        fed_ = device_.screenBytes.size();
        return vterm_.bells() > bellsBefore;
    }

    std::string foreign() const {
        return support::foreignSequence(device_.screenBytes, terminal_.rows, terminal_.columns,
                                        eightBit(terminal_));
    }

    // The window the terminal shows holds the model cursor and has moved no further than
    // that takes: it starts at row 1 (column 1) unless the cursor is on its last row (column).
    std::string windowProblem() const {
        const console::TextScreen& s = console_.screen;
        const console::ShownWindow w = console_.shown.window;
        const int row = s.cursorRow;
        const int column = std::min<int>(s.cursorColumn, s.width);
        std::ostringstream out;
        if (row <= w.top || row > w.top + terminal_.rows ||
            (w.top > 0 && row != w.top + terminal_.rows))
            out << "window top " << w.top << " for cursor row " << row << "; ";
        if (column <= w.left || column > w.left + terminal_.columns ||
            (w.left > 0 && column != w.left + terminal_.columns))
            out << "window left " << w.left << " for cursor column " << column << "; ";
        return out.str();
    }

    // Every terminal cell: the model's glyph where the window shows the model, blank
    // elsewhere. Returns a description of the first few differences.
    std::string differences() const {
        const console::TextScreen& s = console_.screen;
        const console::ShownWindow w = console_.shown.window;
        std::ostringstream out;
        int found = 0;
        for (int row = 1; row <= terminal_.rows && found < 5; ++row) {
            for (int column = 1; column <= terminal_.columns && found < 5; ++column) {
                const int modelRow = row + w.top, modelColumn = column + w.left;
                const bool shown = modelRow <= s.height && modelColumn <= s.width;
                const std::uint8_t code =
                    shown ? console::cellAt(s, modelRow, modelColumn).code : ' ';
                const std::string expected =
                    expectedCell(*console_.shown.glyphs, eightBit(terminal_), code);
                const std::string actual = vterm_.cellText(row, column);
                if (actual == expected && vterm_.cellWidth(row, column) == 1) continue;
                ++found;
                out << "row " << row << " column " << column << ": model code " << int{code}
                    << " (\"" << expected << "\"), terminal \"" << actual << "\" width "
                    << vterm_.cellWidth(row, column) << "\n";
            }
        }
        return out.str();
    }

private:
    TerminalCase terminal_;
    support::FakeConsoleDevice device_;
    console::Console console_{device_};
    support::VtermScreen vterm_;
    support::VtermScreen native_;
    std::size_t fed_ = 0;
};

// An item as the relay loop prints it, one byte; now and then a message of several bytes, as
// the client prints between received data.
void printItem(console::Console& c, DataSource& data) {
    if (data.pick(0, 99) != 0) {
        console::printText(c, std::string(1, static_cast<char>(data.next())));
        return;
    }
    std::string text(static_cast<std::size_t>(data.pick(2, 120)), ' ');
    for (char& ch : text) ch = static_cast<char>(data.next());
    if (data.pick(0, 1) == 0)
        console::printLine(c, text);
    else
        console::printText(c, text);
}

constexpr int FLUSH_ODDS[] = {1, 7, 200, 5000};  // one flush per this many items, on average

void runOne(const TerminalCase& terminal, std::uint32_t seed) {
    std::mt19937 random(seed);
    DataSource data(random, DATA_KINDS[seed % std::size(DATA_KINDS)]);
    const int flushOdds = FLUSH_ODDS[(seed / 4) % std::size(FLUSH_ODDS)];
    const int items = data.pick(200, 6000);
    RenderedConsole rendered(terminal);
    console::Console& c = rendered.console();
    if (seed % 3 == 0) {  // the line editor's function-key label line on row H
        c.screen.labelLine = true;
        console::beginOutput(c.screen);
        console::drawLabelLine(c.screen);
    }
    int bellsSinceFlush = 0;
    int checks = 0;
    for (int item = 0; item < items; ++item) {
        const int bellsBefore = c.screen.damage.bells;
        printItem(c, data);
        bellsSinceFlush += c.screen.damage.bells != bellsBefore;
        if (data.pick(1, flushOdds) != 1) continue;
        if (data.pick(0, 49) == 0) console::requestRepaint(c.screen, c.shown);  // as after SIGWINCH
        const bool rang = rendered.flush();
        ASSERT_EQ(rang, bellsSinceFlush > 0) << "item " << item;
        bellsSinceFlush = 0;
        if (checks < 4 && data.pick(0, 9) == 0) {
            ++checks;
            ASSERT_EQ(rendered.windowProblem(), "") << "after item " << item;
            ASSERT_EQ(rendered.differences(), "") << "after item " << item;
            ASSERT_FALSE(rendered.vterm().cursorVisible());
        }
    }

    // The line editor shows the cursor in its shape; the terminal must show it at the model
    // cursor (column W + 1 shown at column W), within the window.
    c.screen.cursorVisible = true;
    c.screen.cursorShape =
        data.pick(0, 1) == 0 ? console::CursorShape::Block : console::CursorShape::Underline;
    rendered.flush();
    ASSERT_EQ(rendered.differences(), "");
    const support::VtermScreen& vt = rendered.vterm();
    EXPECT_TRUE(vt.cursorVisible());
    EXPECT_EQ(vt.cursorShape(), c.screen.cursorShape == console::CursorShape::Block
                                    ? VTERM_PROP_CURSORSHAPE_BLOCK
                                    : VTERM_PROP_CURSORSHAPE_UNDERLINE);
    ASSERT_EQ(rendered.windowProblem(), "");
    const int row = c.screen.cursorRow - c.shown.window.top;
    const int column = std::min<int>(c.screen.cursorColumn, c.screen.width) - c.shown.window.left;
    EXPECT_EQ(vt.cursor().row, row) << "model row " << int{c.screen.cursorRow};
    EXPECT_EQ(vt.cursor().column, column) << "model column " << int{c.screen.cursorColumn};

    // The next output hides it again.
    c.screen.cursorVisible = false;
    console::printText(c, "x");
    rendered.flush();
    EXPECT_FALSE(vt.cursorVisible());
    EXPECT_EQ(rendered.differences(), "");

    EXPECT_EQ(rendered.foreign(), "");
    EXPECT_EQ(rendered.replies(), "") << "the data made the terminal answer";
}

TEST(RendererOnATerminal, RandomDataShowsTheModelAndNoSequenceFromTheData) {
    constexpr std::uint32_t SEEDS_PER_TERMINAL = 32;
    for (std::size_t t = 0; t < std::size(TERMINALS); ++t) {
        for (std::uint32_t i = 0; i < SEEDS_PER_TERMINAL; ++i) {
            const std::uint32_t seed = static_cast<std::uint32_t>(t * 1000 + i);
            SCOPED_TRACE(std::string(TERMINALS[t].name) + ", seed " + std::to_string(seed));
            runOne(TERMINALS[t], seed);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Every glyph once, on a terminal of the model's size: all 256 codes one cell wide and as the
// table has them, the control codes' glyphs included.
TEST(RendererOnATerminal, EveryCodeShowsItsGlyphInOneCell) {
    const TerminalCase terminal{"80x25", 80, 25, std::nullopt};
    RenderedConsole rendered(terminal);
    console::Console& c = rendered.console();
    for (int code = 0; code < 256; ++code) {
        console::TextScreen& s = c.screen;
        console::beginOutput(s);
        console::drawGlyph(s,
                           static_cast<std::uint8_t>(code));  // glyphs even for the control codes
    }
    rendered.flush();
    EXPECT_EQ(rendered.differences(), "");
    EXPECT_EQ(rendered.foreign(), "");
}

// --- the window of a terminal smaller than the model, in a session -----------------------------

const std::string PORT_PROMPT = "Portnummer (z.B. 23=UNIX-Telnet-Sitzung, 80=WWW-Server)? ";

// Checks after a flush: the window holds the cursor and the terminal shows the model through it.
void expectShowsTheModel(RenderedConsole& rendered, const std::string& when) {
    rendered.flush();
    ASSERT_EQ(rendered.windowProblem(), "") << when;
    ASSERT_EQ(rendered.differences(), "") << when;
}

void printLines(console::Console& c, int first, int last, RenderedConsole& rendered) {
    for (int n = first; n <= last; ++n) {
        // Now and then a line wider than a small terminal.
        console::printLine(c,
                           "Zeile " + std::to_string(n) + (n % 7 == 0 ? std::string(66, '=') : ""));
        if (n % 3 == 0) expectShowsTheModel(rendered, "after line " + std::to_string(n));
        if (::testing::Test::HasFatalFailure()) return;
    }
    expectShowsTheModel(rendered, "after the lines");
}

TEST(RendererOnATerminal, TheWindowHoldsTheNewestOutputAndThePromptBeingTyped) {
    const TerminalCase terminals[] = {
        {"60x20", 60, 20, std::nullopt},
        {"80x24", 80, 24, std::nullopt},
        {"30x10", 30, 10, std::nullopt},
        {"40x25, the 80-column model of a start at 80x25", 40, 25, std::nullopt, "UTF-8", 80},
    };
    for (const TerminalCase& terminal : terminals) {
        SCOPED_TRACE(std::string(terminal.name));
        RenderedConsole rendered(terminal);
        console::Console& c = rendered.console();
        ASSERT_EQ(c.screen.width, 80);
        printLines(c, 1, 40, rendered);
        if (HasFatalFailure()) return;
        // The newest line is on the row above the cursor's, the cursor on the region bottom.
        const int cursorRow = std::min(terminal.rows, 24);
        EXPECT_EQ(rendered.vterm().rowText(cursorRow - 1), "Zeile 40");
        if (terminal.rows == 24) {
            EXPECT_EQ(rendered.vterm().rowText(1), "Zeile 18");  // rows 1 to 24 of the model
        }

        // The line editor shows the cursor behind a prompt wider than the terminal.
        console::printText(c, PORT_PROMPT + "7000");
        c.screen.cursorVisible = true;
        expectShowsTheModel(rendered, "at the prompt");
        if (HasFatalFailure()) return;
        const support::TerminalPosition cursor = rendered.vterm().cursor();
        EXPECT_EQ(cursor.row, cursorRow);
        EXPECT_EQ(cursor.column,
                  std::min<int>(terminal.columns, static_cast<int>(PORT_PROMPT.size()) + 5));
        EXPECT_TRUE(rendered.vterm().rowText(cursorRow).ends_with("? 7000"))
            << rendered.vterm().rowText(cursorRow);

        // Enter: the cursor returns to column 1 and the window with it.
        c.screen.cursorVisible = false;
        console::endLine(c);
        expectShowsTheModel(rendered, "after the prompt");
        EXPECT_EQ(c.shown.window.left, 0);
    }
}

TEST(RendererOnATerminal, AResizeDuringOutputRecomputesTheWindow) {
    RenderedConsole rendered({"80x25", 80, 25, std::nullopt});
    console::Console& c = rendered.console();
    printLines(c, 1, 30, rendered);
    rendered.resize(20, 60);
    printLines(c, 31, 60, rendered);
    if (HasFatalFailure()) return;
    EXPECT_EQ(c.shown.window.top, 4);
    EXPECT_EQ(rendered.vterm().rowText(19), "Zeile 60");
    rendered.resize(25, 80);
    expectShowsTheModel(rendered, "back at 80x25");
    EXPECT_EQ(c.shown.window, console::ShownWindow{});
    printLines(c, 61, 72, rendered);
    EXPECT_EQ(rendered.vterm().rowText(23), "Zeile 72");
    EXPECT_EQ(rendered.foreign(), "");
}

// --- terminals of other character sets ---------------------------------------------------------

TEST(RendererOnATerminal, AnEightBitTerminalGetsNoC1ControlWhateverThePartnerSends) {
    // Every byte value, then glyphs whose UTF-8 forms hold CSI, OSC and ST, and C1 forms of a
    // cursor position query, a device attributes query, a title and the alternate screen.
    std::string data;
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    data +=
        "\xBE\xBC\x9A \x9B"
        "6n \x9B"
        "c \x9D"
        "0;title\a \x9B?1049h \xBE"
        "6n \xBC"
        "2;x\a";
    for (const char* set : {"ANSI_X3.4-1968", "ISO-8859-1", "KOI8-R", "CP1252", "EUC-JP"}) {
        SCOPED_TRACE(set);
        RenderedConsole rendered({"80x25", 80, 25, std::nullopt, set});
        console::Console& c = rendered.console();
        for (int round = 0; round < 3; ++round) {
            console::printBytesAsItems(c, reinterpret_cast<const std::uint8_t*>(data.data()),
                                       data.size());
            rendered.flush();
        }
        c.screen.cursorVisible = true;  // the line editor's cursor, then the program end
        rendered.flush();
        console::renderRestore(c.screen, c.shown, c.frame);
        console::writeGathered(c);
        rendered.flush();

        const std::string& bytes = rendered.device().screenBytes;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto b = static_cast<std::uint8_t>(bytes[i]);
            ASSERT_FALSE(b >= 0x80 && b < 0xA0) << "byte " << i << ": " << int{b};
        }
        EXPECT_EQ(rendered.foreign(), "");
        EXPECT_EQ(rendered.replies(), "") << "the data made the terminal answer";
        if (std::string_view(set) == "ISO-8859-1" || std::string_view(set) == "ANSI_X3.4-1968") {
            EXPECT_EQ(rendered.differences(), "");
        }
        // The graphics set is switched back after its last use, and by the crash reset.
        const std::size_t on = bytes.rfind(console::LINE_SET_ON);
        ASSERT_NE(on, std::string::npos);
        EXPECT_NE(bytes.find(console::LINE_SET_OFF, on), std::string::npos);
        EXPECT_TRUE(bytes.ends_with("\033[?25h"));
        EXPECT_TRUE(rendered.device().resetSequence.starts_with(console::LINE_SET_OFF));
    }
}

TEST(RendererOnATerminal, AUtf8TerminalGetsNoGraphicsSetSwitch) {
    RenderedConsole rendered({"80x25", 80, 25, std::nullopt});
    console::Console& c = rendered.console();
    std::string data;
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    console::printBytesAsItems(c, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    rendered.flush();
    EXPECT_EQ(rendered.device().screenBytes.find("\033("), std::string::npos);
    EXPECT_FALSE(rendered.device().resetSequence.starts_with(console::LINE_SET_OFF));
}

}  // namespace

#else

#error "the screen is read back through libvterm: install it with tools/setup.sh test"

#endif  // FERNKOM_HAVE_VTERM
