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
#include "console/screen/screen_output.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_renderer.hpp"
#include "console/screen/text_screen.hpp"
#include "tests/support/fake_console_device.hpp"
#include "tests/support/renderer_output_check.hpp"
#include "tests/support/vterm_screen.hpp"

namespace {

struct TerminalCase {
    std::string_view name;
    int columns, rows;
    std::optional<console::CursorPosition> cursorAnswer;  // none: the query gets no answer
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
};

// --- random received data --------------------------------------------------------------------

enum class DataKind { AnyByte, PrintableRuns, ScrollStorm, ControlMix };
constexpr DataKind DATA_KINDS[] = {DataKind::AnyByte, DataKind::PrintableRuns, DataKind::ScrollStorm,
                                   DataKind::ControlMix};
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
        case DataKind::ControlMix: return pick(0, 1) == 0 ? control() : static_cast<std::uint8_t>(pick(0, 255));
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
        : terminal_(terminal), vterm_(terminal.rows, terminal.columns) {
        device_.inputTerminal = true;
        device_.outputTerminal = true;
        device_.size = {terminal.columns, terminal.rows};
        device_.cursorAnswer = terminal.cursorAnswer;
        console::startConsole(console_);
    }

    console::Console& console() { return console_; }
    const support::VtermScreen& vterm() const { return vterm_; }

    // Flushes and hands the new frame bytes to the emulator; true when a bell sounded.
    bool flush() {
        const int bellsBefore = vterm_.bells();
        console::flushOutput(console_);
        vterm_.feed(std::string_view(device_.screenBytes).substr(fed_));
        fed_ = device_.screenBytes.size();
        return vterm_.bells() > bellsBefore;
    }

    std::string foreign() const {
        return support::foreignSequence(device_.screenBytes, terminal_.rows, terminal_.columns);
    }

    // Every terminal cell: the model's glyph where the model is shown, blank elsewhere.
    // Returns a description of the first few differences.
    std::string differences() const {
        const console::TextScreen& s = console_.screen;
        std::ostringstream out;
        int found = 0;
        for (int row = 1; row <= terminal_.rows && found < 5; ++row) {
            for (int column = 1; column <= terminal_.columns && found < 5; ++column) {
                const bool shown = row <= s.height && column <= s.width;
                const std::uint8_t code = shown ? console::cellAt(s, row, column).code : ' ';
                const std::string_view expected = console::GLYPH_UTF8[code];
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
            ASSERT_EQ(rendered.differences(), "") << "after item " << item;
            ASSERT_FALSE(rendered.vterm().cursorVisible());
        }
    }

    // The line editor shows the cursor in its shape; the terminal must show it at the model
    // cursor (column W + 1 shown at column W), within the terminal.
    c.screen.cursorVisible = true;
    c.screen.cursorShape = data.pick(0, 1) == 0 ? console::CursorShape::Block : console::CursorShape::Underline;
    rendered.flush();
    ASSERT_EQ(rendered.differences(), "");
    const support::VtermScreen& vt = rendered.vterm();
    EXPECT_TRUE(vt.cursorVisible());
    EXPECT_EQ(vt.cursorShape(), c.screen.cursorShape == console::CursorShape::Block
                                    ? VTERM_PROP_CURSORSHAPE_BLOCK
                                    : VTERM_PROP_CURSORSHAPE_UNDERLINE);
    const int row = std::min<int>(c.screen.cursorRow, terminal.rows);
    const int column = std::min({static_cast<int>(c.screen.cursorColumn), static_cast<int>(c.screen.width),
                                 terminal.columns});
    EXPECT_EQ(vt.cursor().row, row) << "model row " << int{c.screen.cursorRow};
    EXPECT_EQ(vt.cursor().column, column) << "model column " << int{c.screen.cursorColumn};

    // The next output hides it again.
    c.screen.cursorVisible = false;
    console::printText(c, "x");
    rendered.flush();
    EXPECT_FALSE(vt.cursorVisible());
    EXPECT_EQ(rendered.differences(), "");

    EXPECT_EQ(rendered.foreign(), "");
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
        console::drawGlyph(s, static_cast<std::uint8_t>(code));  // glyphs even for the control codes
    }
    rendered.flush();
    EXPECT_EQ(rendered.differences(), "");
    EXPECT_EQ(rendered.foreign(), "");
}

}  // namespace

#else

TEST(RendererOnATerminal, NeedsLibvterm) { GTEST_SKIP() << "built without libvterm"; }

#endif  // FERNKOM_HAVE_VTERM
