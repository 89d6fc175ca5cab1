// The terminal's history against a real terminal emulator: the rows that scroll off the top
// of the region must reach libvterm's scrollback (its sb_pushline callback) once each and in
// order, however many arrive between two frames, and nothing else may: not a clear, not a
// repaint, not the label row.
#include <gtest/gtest.h>

#if FERNKOM_HAVE_VTERM

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_output.hpp"
#include "console/screen/screen_renderer.hpp"
#include "console/screen/text_screen.hpp"
#include "console/waits/console_waits.hpp"
#include "tests/support/fake_console_device.hpp"
#include "tests/support/glyphs.hpp"
#include "tests/support/renderer_output_check.hpp"
#include "tests/support/vterm_screen.hpp"

namespace {

using Rows = std::vector<std::string>;

struct Terminal {
    const char* name;
    int columns, rows;
    std::optional<console::CursorPosition> cursorAnswer;  // none: the query gets no answer
    bool labelLine = false;
};

// A console on the fake device whose frames go into a libvterm screen. The rows the terminal
// showed before the program started are written into the emulator first.
class HistoryRig {
public:
    HistoryRig(const Terminal& terminal, const Rows& before = {})
        : vterm_(terminal.rows, terminal.columns) {
        for (const std::string& row : before) vterm_.feed(row + "\r\n");
        device_.size = {terminal.columns, terminal.rows};
        device_.cursorAnswer = terminal.cursorAnswer;
        console::startConsole(console_);
        if (terminal.labelLine) {
            console_.screen.labelLine = true;
            console::beginOutput(console_.screen);
            console::drawLabelLine(console_.screen);
        }
    }

    console::Console& console() { return console_; }
    const support::VtermScreen& vterm() const { return vterm_; }
    const Rows& history() const { return vterm_.history(); }

    // The frame's bytes; they go into the emulator.
    std::string flush() {
        console::flushOutput(console_);
        const std::string frame = device_.screenBytes.substr(fed_);
        fed_ = device_.screenBytes.size();
        vterm_.feed(frame);
        return frame;
    }

    void resize(int rows, int columns) {
        vterm_.resize(rows, columns);
        device_.size = {columns, rows};
        device_.pendingSignals |= console::SIGNAL_RESIZE;
        console::reactToSignals(console_);
    }

    // The model's rows 1 to H - 1 as their glyphs, trimmed; blank rows at the end left out.
    Rows regionRows() const {
        const console::TextScreen& s = console_.screen;
        Rows rows;
        for (int row = 1; row <= console::regionBottom(s); ++row) {
            std::string text;
            for (int column = 1; column <= s.width; ++column)
                text += support::utf8Glyph(console::cellAt(s, row, column).code);
            text.erase(text.find_last_not_of(' ') + 1);
            rows.push_back(text);
        }
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }

    // The terminal's rows that show the model's region, as text; blank rows at the end left
    // out.
    Rows shownRegion() const {
        Rows rows;
        const int last = std::min(vterm_.rows(), console::regionBottom(console_.screen));
        for (int row = 1; row <= last; ++row) rows.push_back(vterm_.rowText(row));
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }

    // The terminal shows the model's region, row for row.
    void expectShowsTheRegion() const {
        const Rows region = regionRows();
        for (std::size_t i = 0; i < region.size(); ++i)
            EXPECT_EQ(vterm_.rowText(static_cast<int>(i) + 1), region[i]) << "row " << i + 1;
    }

    const std::string& screenBytes() const { return device_.screenBytes; }

private:
    support::FakeConsoleDevice device_;
    console::Console console_{device_};
    support::VtermScreen vterm_;
    std::size_t fed_ = 0;
};

Rows numbered(const std::string& stem, int first, int last) {
    Rows rows;
    for (int n = first; n <= last; ++n) rows.push_back(stem + std::to_string(n));
    return rows;
}

Rows joined(Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void printRows(console::Console& c, const Rows& rows) {
    for (const std::string& row : rows) console::printLine(c, row);
}

const Terminal TERMINALS[] = {
    {"80x25, no answer to the cursor query", 80, 25, std::nullopt},
    {"80x25, started on row 12", 80, 25, console::CursorPosition{12, 1}},
    {"80x25, started on the last row", 80, 25, console::CursorPosition{25, 1}},
    {"80x25 with the label line", 80, 25, std::nullopt, true},
    {"80x24: the model's last row is not shown", 80, 24, std::nullopt},
    {"100x30: taller and wider than the model", 100, 30, std::nullopt, true},
    {"80x50", 80, 50, std::nullopt},
};

// One frame per this many lines: 0 is all of them in one frame.
constexpr int FRAME_LINES[] = {0, 1, 7, 23, 24, 25, -1};  // -1: random, 1 to 60

// Every row that went through the terminal, in order: the history followed by what the
// region still shows. The shell's rows the program started under come first.
TEST(ScrollbackOnATerminal, EveryRowReachesTheHistoryOnceAndInOrder) {
    for (const Terminal& terminal : TERMINALS) {
        for (const int burst : {40, 1000}) {
            for (const int frameLines : FRAME_LINES) {
                SCOPED_TRACE(std::string(terminal.name) + ", " + std::to_string(burst) +
                             " lines, frames of " + std::to_string(frameLines));
                const int startRow = terminal.cursorAnswer ? terminal.cursorAnswer->row : 1;
                const Rows shell = numbered("$ shell ", 1, startRow - 1);
                HistoryRig rig(terminal, shell);
                console::Console& c = rig.console();
                const Rows dialogue = {"IP-Adresse? 127.0.0.1", "Portnummer? 7", "Verbunden"};
                printRows(c, dialogue);
                rig.flush();
                const Rows lines = numbered("Zeile ", 1, burst);
                std::mt19937 random(static_cast<unsigned>(burst + frameLines));
                int sinceFrame = 0;
                int frameAt = frameLines < 0 ? 1 + static_cast<int>(random() % 60) : frameLines;
                for (const std::string& line : lines) {
                    console::printLine(c, line);
                    if (frameAt != 0 && ++sinceFrame == frameAt) {
                        rig.flush();
                        sinceFrame = 0;
                        if (frameLines < 0) frameAt = 1 + static_cast<int>(random() % 60);
                    }
                }
                rig.flush();
                // Rows the terminal had before the start scroll off as they were.
                EXPECT_EQ(joined(rig.history(), rig.shownRegion()),
                          joined(joined(shell, dialogue), lines));
                rig.expectShowsTheRegion();
                if (HasFailure()) return;
            }
        }
    }
}

// A clear (byte 12) and a repaint (a resize, SIGCONT, output the terminal lost) push nothing;
// the rows that scrolled off before a clear in the same frame still go, once.
TEST(ScrollbackOnATerminal, AClearAndARepaintAddNothing) {
    HistoryRig rig({"80x25", 80, 25, std::nullopt});
    console::Console& c = rig.console();
    printRows(c, numbered("A", 1, 30));
    rig.flush();
    const Rows first = numbered("A", 1, 7);
    ASSERT_EQ(rig.history(), first);

    console::writeChar(c, 12);
    console::printLine(c, "after the clear");
    rig.flush();
    EXPECT_EQ(rig.history(), first);

    console::requestRepaint(c.screen, c.shown);  // as after SIGCONT
    rig.flush();
    EXPECT_EQ(rig.history(), first);
    rig.resize(30, 100);
    rig.flush();
    rig.resize(25, 80);
    rig.flush();
    EXPECT_EQ(rig.history(), first);
    rig.expectShowsTheRegion();

    // In one frame: 30 rows, a clear, 30 more.
    printRows(c, numbered("B", 1, 29));
    console::writeChar(c, 12);
    printRows(c, numbered("C", 1, 30));
    rig.flush();
    EXPECT_EQ(rig.history(), joined(joined(first, {"after the clear"}),
                                    joined(numbered("B", 1, 6), numbered("C", 1, 7))));
    rig.expectShowsTheRegion();

    // A repaint asked for while rows are waiting for the next frame: they still go once.
    const std::size_t before = rig.history().size();
    printRows(c, numbered("D", 1, 40));
    console::requestRepaint(c.screen, c.shown);
    rig.flush();
    const Rows pushed(rig.history().begin() + static_cast<long>(before), rig.history().end());
    EXPECT_EQ(pushed, joined(numbered("C", 8, 30), numbered("D", 1, 17)));
    rig.expectShowsTheRegion();
    EXPECT_EQ(support::foreignSequence(rig.screenBytes(), 30, 100), "");
}

// On a terminal smaller than the model the window follows the cursor: rows reach the history
// as they leave the terminal's top, in order and once; the rows above the window when it first
// moved down, and those that scrolled off in the frame in which it moved, are missing, as one
// run at the start.
TEST(ScrollbackOnATerminal, ASmallTerminalGetsTheRowsThatLeaveItsTop) {
    for (const Terminal& terminal :
         {Terminal{"60x20", 60, 20, std::nullopt}, Terminal{"30x10", 30, 10, std::nullopt}}) {
        for (const int frameLines : {0, 1, 5}) {
            SCOPED_TRACE(std::string(terminal.name) + ", frames of " + std::to_string(frameLines));
            HistoryRig rig(terminal);
            console::Console& c = rig.console();
            const Rows lines = numbered("Z", 1, 300);
            int sinceFrame = 0;
            for (const std::string& line : lines) {
                console::printLine(c, line);
                if (frameLines != 0 && ++sinceFrame == frameLines) {
                    rig.flush();
                    sinceFrame = 0;
                }
            }
            rig.flush();
            const Rows& history = rig.history();
            // All lines in one frame: the window moved down in it, so nothing is pushed.
            if (frameLines == 0) {
                EXPECT_TRUE(history.empty());
                continue;
            }
            ASSERT_GE(history.size(), 250u);
            // Z300 is on the row above the cursor's, the region bottom: the window's top row
            // holds the line terminal.rows - 2 before it, and the history ends right above.
            const int top = 300 - (terminal.rows - 2);
            EXPECT_EQ(history.back(), "Z" + std::to_string(top - 1));
            const int start = top - static_cast<int>(history.size());
            EXPECT_EQ(history, numbered("Z", start, top - 1));
            EXPECT_EQ(rig.vterm().rowText(1), "Z" + std::to_string(top));
        }
    }
}

// Received data of every kind (glyphs of all codes, line ends, clears, cursor moves, tabs,
// bells), frames at random points, now and then a repaint: the history must be exactly the
// rows that left the top of the model's region, in order, each as the model held it. The
// data goes in one byte at a time, and in pieces of up to 200 bytes as the relay prints them
// (runs of glyphs taken in blocks, many scrolls between two frames).
TEST(ScrollbackOnATerminal, RandomDataPushesExactlyTheRowsThatLeftTheTop) {
    constexpr std::uint8_t CONTROLS[] = {7, 9, 10, 11, 12, 13, 28, 29, 30, 31};
    const Terminal terminals[] = {
        {"80x25", 80, 25, std::nullopt},
        {"80x25 with the label line", 80, 25, std::nullopt, true},
        {"80x24", 80, 24, std::nullopt},
        {"100x30", 100, 30, std::nullopt, true},
    };
    for (const Terminal& terminal : terminals) {
        for (std::uint32_t seed = 1; seed <= 24; ++seed) {
            const bool inPieces = seed > 12;
            SCOPED_TRACE(std::string(terminal.name) + ", seed " + std::to_string(seed) +
                         (inPieces ? ", in pieces" : ", byte by byte"));
            std::mt19937 random(seed);
            const auto pick = [&](int low, int high) {
                return std::uniform_int_distribution<int>(low, high)(random);
            };
            const auto nextByte = [&] {
                const int kind = pick(0, 99);
                std::uint8_t b = static_cast<std::uint8_t>(pick(0, 255));
                // Byte by byte a line end is common; in pieces the lines are longer, so that
                // runs of glyphs fill rows.
                if (kind < (inPieces ? 3 : 30)) b = pick(0, 1) == 0 ? '\n' : '\r';
                if (kind >= 30 && kind < 34) b = CONTROLS[pick(0, 9)];
                return b;
            };
            HistoryRig rig(terminal);
            console::Console& c = rig.console();
            Rows expected;
            std::uint64_t recorded = 0;
            const int frameOdds = std::array{3, 40, 400}[seed % 3];
            std::vector<std::uint8_t> piece;
            for (int item = 0; item < 4000; ++item) {
                if (inPieces) {
                    piece.resize(static_cast<std::size_t>(pick(1, 200)));
                    for (std::uint8_t& b : piece) b = nextByte();
                    console::printBytesAsItems(c, piece.data(), piece.size());
                } else {
                    const std::uint8_t b = nextByte();
                    console::printText(c, std::string(1, static_cast<char>(b)));
                }
                for (; recorded < c.screen.gone.total; ++recorded) {
                    const std::uint8_t* codes = console::goneRow(c.screen, recorded);
                    ASSERT_NE(codes, nullptr);
                    std::string text;
                    for (int i = 0; i < c.screen.width; ++i) text += support::utf8Glyph(codes[i]);
                    text.erase(text.find_last_not_of(' ') + 1);
                    expected.push_back(text);
                }
                if (pick(1, frameOdds) != 1) continue;
                if (pick(0, 30) == 0) console::requestRepaint(c.screen, c.shown);
                rig.flush();
            }
            rig.flush();
            ASSERT_EQ(rig.history(), expected);
            rig.expectShowsTheRegion();
            EXPECT_EQ(support::foreignSequence(rig.screenBytes(), terminal.rows, terminal.columns),
                      "");
        }
    }
}

// A line that scrolls the full screen by one costs its glyphs and a few control bytes, not a
// repaint; with the label line on the last row that row is drawn once more.
TEST(ScrollbackOnATerminal, AScrollCostsAFewBytesNotARepaint) {
    for (const bool labelLine : {false, true}) {
        SCOPED_TRACE(labelLine ? "label line" : "no label line");
        HistoryRig rig({"80x25", 80, 25, std::nullopt, labelLine});
        console::Console& c = rig.console();
        const std::string wide(79, 'x');
        for (int n = 0; n < 30; ++n) console::printLine(c, wide);
        rig.flush();
        console::printLine(c, wide);
        const std::string frame = rig.flush();
        EXPECT_LE(frame.size(), labelLine ? 79u + 200u : 79u + 30u) << frame;
        rig.expectShowsTheRegion();
    }
}

}  // namespace

#else

#error "the screen is read back through libvterm: install it with tools/setup.sh test"

#endif  // FERNKOM_HAVE_VTERM
