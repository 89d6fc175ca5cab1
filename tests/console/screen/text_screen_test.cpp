// The screen rules, case by case: control codes at their edges, wrapping, scrolling, the room
// rule and the stream table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_output.hpp"
#include "console/screen/text_screen.hpp"
#include "tests/support/console_rig.hpp"
#include "tests/support/fake_console_device.hpp"

namespace {

using console::TextScreen;

using support::rowText;

// Goes straight to the screen, past the print forms, so the room rule plays no part. The cast
// keeps bytes above 127 from turning into negative codes, and the view's length, not a zero byte,
// ends the loop.
void feed(TextScreen& s, std::string_view bytes) {
    for (const char ch : bytes) console::writeCharOnScreen(s, static_cast<std::uint8_t>(ch));
}

// The text is owned because some cases build it from a temporary, such as eighty + "y". A column
// of width + 1 means the cursor stands past the end: the row is full and the wrap has not happened
// yet.
struct CursorCase {
    std::string_view name;
    int width, startRow, startColumn;
    std::string received;
    int row, column;
};

// The screens are 25 rows high, so the region bottom is row 24. Tab stops lie eight columns apart:
// from column 73 the blanks fill 73 to 80 and leave the cursor on 81 without a wrap. From 81 the
// wrap comes first, then eight blanks on the next row end on column 9.
TEST(TextScreen, ControlCodesMoveTheCursorAsTheTableSays) {
    const std::string eighty(80, 'x');
    const CursorCase cases[] = {
        {"CR LF advances two rows", 80, 1, 1, "\r\n", 3, 1},
        {"lone CR goes to column 1 of the next row", 80, 1, 5, "\r", 2, 1},
        {"lone LF goes to column 1 of the next row", 80, 1, 5, "\n", 2, 1},
        {"byte 8 is a glyph", 80, 1, 1, "\b", 1, 2},
        {"byte 27 is a glyph and starts nothing", 80, 1, 1, "\033[2J", 1, 5},
        {"byte 0 is a glyph", 80, 1, 1, std::string(1, '\0'), 1, 2},
        {"bell does not move", 80, 3, 7, "\a", 3, 7},
        {"byte 11 homes", 80, 5, 9, "\v", 1, 1},
        {"eighty bytes leave the cursor past the end", 80, 1, 1, eighty, 1, 81},
        {"a glyph after eighty wraps", 80, 1, 1, eighty + "y", 2, 2},
        {"tab from column 1", 80, 1, 1, "\t", 1, 9},
        {"tab from column 8 writes one blank", 80, 1, 8, "\t", 1, 9},
        {"tab from column 73 reaches past the end", 80, 1, 73, "\t", 1, 81},
        {"tab from column 80", 80, 1, 80, "\t", 1, 81},
        {"tab from past the end wraps", 80, 1, 81, "\t", 2, 9},
        {"tab on 40 columns from 33", 40, 1, 33, "\t", 1, 41},
        {"28 moves right", 80, 1, 5, "\x1c", 1, 6},
        {"28 at column W goes to the next row", 80, 4, 80, "\x1c", 5, 1},
        {"28 past the end goes to the next row", 80, 4, 81, "\x1c", 5, 1},
        {"28 at column W of the region bottom stays", 80, 24, 80, "\x1c", 24, 80},
        {"29 moves left", 80, 3, 5, "\x1d", 3, 4},
        {"29 at column 1 goes to column W of the row above", 80, 3, 1, "\x1d", 2, 80},
        {"29 at column 1 of row 1 stays", 80, 1, 1, "\x1d", 1, 1},
        {"29 past the end goes to column W", 80, 3, 81, "\x1d", 3, 80},
        {"30 moves up, column kept", 80, 3, 7, "\x1e", 2, 7},
        {"30 on row 1 does nothing", 80, 1, 7, "\x1e", 1, 7},
        {"31 moves down", 80, 3, 7, "\x1f", 4, 7},
        {"31 on the region bottom does nothing", 80, 24, 7, "\x1f", 24, 7},
    };
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new screen for each case, so that no cursor position or text carries over from the one
        // before.
        TextScreen s = console::makeScreen(c.width, 25, c.startRow, c.startColumn);
        feed(s, c.received);
        EXPECT_EQ(s.cursorRow, c.row);
        EXPECT_EQ(s.cursorColumn, c.column);
    }
}

// The region ends one row above the screen's height. Byte 31 stops at that edge without scrolling,
// while a line end there scrolls; the single scroll counted at the end belongs to the line feed
// alone.
TEST(TextScreen, FiftyRowsHaveTheirRegionBottomOnRow49) {
    TextScreen s = console::makeScreen(80, 50, 49, 2);
    feed(s, "\x1f");
    EXPECT_EQ(s.cursorRow, 49);
    feed(s, "\n");
    EXPECT_EQ(s.cursorRow, 49);
    EXPECT_EQ(s.damage.regionScrolls, 1);
}

TEST(TextScreen, TabWritesBlanksOverText) {
    TextScreen s = console::makeScreen(80, 25);
    // Byte 11 homes to column 1 and two bytes 28 step to column 3. The tab then blanks columns 3
    // to 8 and stops on 9, so "cdefgh" is gone and "ij" stays.
    feed(s, "abcdefghij\v\x1c\x1c\t");
    EXPECT_EQ(rowText(s, 1), "ab      ij");
}

TEST(TextScreen, RegionScrollsAtItsBottomAndRowHNeverMoves) {
    TextScreen s = console::makeScreen(80, 25, 1, 1);
    s.labelLine = true;
    console::drawLabelLine(s);
    for (int line = 1; line <= 30; ++line) feed(s, "line " + std::to_string(line) + "\r");
    EXPECT_EQ(s.cursorRow, 24);
    EXPECT_EQ(rowText(s, 1), "line 8");
    EXPECT_EQ(rowText(s, 23), "line 30");
    EXPECT_EQ(rowText(s, 24), "");
    EXPECT_EQ(rowText(s, 25).substr(0, 9), "1       2");
    EXPECT_EQ(s.damage.regionScrolls, 7);
}

TEST(TextScreen, FormFeedBlanksEverythingAndHomes) {
    TextScreen s = console::makeScreen(80, 25, 10, 10);
    feed(s, "text\r\nmore");
    // The cursor is set by hand because byte 31 and line ends stop at the region bottom. The glyph
    // is stored directly, so that the clear has something to remove below the region.
    s.cursorRow = 25;  // something on row H too
    s.cursorColumn = 1;
    console::storeGlyphNoWrap(s, 'Z');
    feed(s, "\f");
    EXPECT_EQ(s.cursorRow, 1);
    EXPECT_EQ(s.cursorColumn, 1);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(rowText(s, row), "") << row;
    EXPECT_TRUE(s.damage.clear);
}

// A clear skips rows it knows to be blank: every way a row gets written (single glyphs, runs,
// scrolls that bring a written row back as the bottom one, the label line) must be seen, so
// that after any output a form feed still leaves every row blank.
TEST(TextScreen, FormFeedAfterAnyOutputLeavesEveryRowBlank) {
    // A fixed seed makes a failing round come back the same on each run. The console lives through
    // the 300 rounds of a width, so what the screen knows about blank rows is carried from one
    // round to the next.
    std::mt19937 random(77);
    for (const int width : {80, 40}) {
        support::FakeConsoleDevice device;
        device.inputTerminal = false;
        device.size = {width, 25};
        console::Console c(device);
        console::startConsole(c);
        for (int round = 0; round < 300; ++round) {
            std::vector<std::uint8_t> bytes(random() % 600);
            for (auto& b : bytes) {
                // About a quarter of the bytes are drawn from the control codes 0 to 31, so that
                // cursor moves and scrolls mix with the glyphs.
                b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 32 : random());
                // A form feed inside the data would wipe the rows written before it and hide a row
                // that was missed; the one clear of the round comes after the data.
                if (b == 12) b = 'x';
            }
            // Only the flag flips here and the label row is not drawn, so the clear below has to
            // bring row 25 in line with the new setting.
            if (round % 7 == 0) c.screen.labelLine = !c.screen.labelLine;
            // The rounds alternate between the print path, which may store runs, and single bytes,
            // since both must record which rows they wrote.
            if (round % 2 == 0) {
                console::printBytesAsItems(c, bytes.data(), bytes.size());
            } else {
                for (const std::uint8_t b : bytes) console::writeCharOnScreen(c.screen, b);
            }
            console::writeCharOnScreen(c.screen, 12);
            // Row H is left out because it may hold the labels; it is compared on its own below.
            for (int row = 1; row < c.screen.height; ++row)
                ASSERT_EQ(rowText(c.screen, row), "") << "round " << round << " row " << row;
            // The expected last row comes from a new screen with the same label setting, so the
            // check holds with the label line on and off.
            TextScreen fresh = console::makeScreen(width, 25);
            fresh.labelLine = c.screen.labelLine;
            console::drawLabelLine(fresh);
            ASSERT_EQ(rowText(c.screen, 25), rowText(fresh, 25)) << "round " << round;
        }
    }
}

TEST(TextScreen, VerticalTabErasesNothing) {
    // CR and LF each end a line, which puts "def" on row 3. After the jump home, X replaces just
    // the "a".
    TextScreen s = console::makeScreen(80, 25);
    feed(s, "abc\r\ndef\vX");
    EXPECT_EQ(rowText(s, 1), "Xbc");
    EXPECT_EQ(rowText(s, 3), "def");
}

TEST(TextScreen, StartOnRowHScrollsOnceAtTheFirstOutput) {
    TextScreen s = console::makeScreen(80, 25, 24, 5);
    // The scroll is still owed when output begins. P is stored without triggering it, the cursor
    // goes back to column 5, and the damage is reset so that the count starts at zero.
    s.scrollAtFirst = true;
    s.cursorColumn = 1;  // the content that was on the region bottom
    console::storeGlyphNoWrap(s, 'P');
    s.cursorColumn = 5;
    s.damage = {};
    // The owed scroll runs before the glyph is stored: P moves up to row 23, and A lands on the
    // fresh bottom row in the column where the cursor already was.
    feed(s, "A");
    EXPECT_EQ(s.damage.regionScrolls, 1);
    EXPECT_EQ(rowText(s, 23), "P");
    EXPECT_EQ(rowText(s, 24), "    A");
}

// Text lines are stored by two builds, with blocks of sixteen bytes and with AVX2 where the
// machine has it: both must leave the same screen, whatever comes.
using TextLines = std::size_t (*)(TextScreen&, const std::uint8_t*, std::size_t, std::size_t,
                                  std::size_t);

// Holds what the two builds are compared by. The cells reach to MAX_COLUMNS even on a 40-column
// screen, so a block store that spills past the width shows up as a difference.
struct Stored {
    std::string cells;       // code and attribute of every cell of every slot
    std::vector<int> spans;  // first and last dirty column of every row
    std::string gone;        // the rows kept for the terminal's history, oldest first
    int row = 0, column = 0, scrolls = 0;
    bool operator==(const Stored&) const = default;
};

// data in passes of 1 to 256 bytes; whatever the text lines leave goes the one-byte way.
Stored storeAll(TextLines lines, int width, int height, const std::vector<std::uint8_t>& data,
                std::uint32_t seed) {
    // Starting on the region bottom makes the first line end scroll already, so rows are reused
    // and handed to the history from the beginning.
    TextScreen s = console::makeScreen(width, height, height - 1, 1);
    console::keepGoneRows(s);
    // The pass lengths depend on the seed alone, so two calls with the same seed cut the data at
    // the same points.
    std::minstd_rand passes(seed);
    // An even seed allows lines of the full width, an odd one a column less, so both limits get
    // tried.
    const std::size_t longest = static_cast<std::size_t>(width) - seed % 2;
    for (std::size_t i = 0; i < data.size();) {
        const std::size_t end = std::min<std::size_t>(i + 1 + passes() % 256, data.size());
        while (i < end) {
            // The first length stops at the end of the pass, the second at the end of the data.
            // The result is the number of bytes taken and may be 0; the single-byte write after it
            // then moves the loop on.
            i += lines(s, data.data() + i, end - i, data.size() - i, longest);
            if (i < end) console::writeCharOnScreen(s, data[i++]);
        }
    }
    Stored out;
    for (int row = 1; row <= s.height; ++row) {
        // The blank bits belong to slots, not rows: a scroll changes which slot a row uses, so the
        // row has to be mapped first.
        const bool blank = (s.blankSlots >> console::slotOf(s, row) & 1) != 0;
        for (int column = 1; column <= console::MAX_COLUMNS; ++column) {
            const console::Cell cell = console::rowCells(s, row)[column - 1];
            out.cells += static_cast<char>(cell.code);
            out.cells += static_cast<char>(cell.attribute);
            // A slot counted as blank holds only blanks.
            if (blank) {
                EXPECT_EQ(cell.code, ' ') << "row " << row << " column " << column;
            }
        }
        const console::DirtySpan& span = console::rowDamage(s, row);
        // Columns count from 1, so a pair of zeros can only mean a clean row. The bounds of a
        // clean span are not compared.
        out.spans.push_back(span.dirty() ? span.first : 0);
        out.spans.push_back(span.dirty() ? span.last : 0);
    }
    // Rows are numbered from the first that ever scrolled off. Those for which goneRow gives null
    // are passed over, and the rest are added oldest first.
    for (std::uint64_t n = 0; n < s.gone.total; ++n)
        if (const std::uint8_t* codes = console::goneRow(s, n))
            out.gone.append(reinterpret_cast<const char*>(codes), console::MAX_COLUMNS);
    out.row = s.cursorRow;
    out.column = s.cursorColumn;
    out.scrolls = s.damage.regionScrolls;
    return out;
}

TEST(TextScreen, TextLinesBothBuildsGiveTheSameScreen) {
    std::mt19937 random(1226);
    for (int round = 0; round < 120; ++round) {
        std::vector<std::uint8_t> data;
        const unsigned kind = round % 3;  // text lines, lines with other stops, random bytes
        while (data.size() < 3000) {
            if (kind == 2) {
                data.push_back(static_cast<std::uint8_t>(random()));
                continue;
            }
            // Lengths run from 0 to 82: empty lines, lines that just fill 80 columns and lines
            // that overrun them. On 40 columns about half of them are too long for a row.
            const auto length = static_cast<unsigned>(random() % 83);
            for (unsigned k = 0; k < length; ++k)
                data.push_back(static_cast<std::uint8_t>(32 + random() % 224));
            // In the second kind about one line in four gets a control code just before its line
            // end, which stops the run of glyphs early.
            if (kind == 1 && random() % 4 == 0)
                data.push_back(static_cast<std::uint8_t>(random() % 32));
            data.push_back(random() % 3 == 0 ? '\r' : '\n');
        }
        // A height of 2 leaves a region of one row, where the top and the bottom are the same row
        // and each line end scrolls it away.
        for (const auto& [width, height] :
             {std::pair{80, 25}, std::pair{40, 50}, std::pair{80, 2}}) {
            // Drawn once and given to both calls; separate seeds would change the passes and the
            // longest line, and the screens could differ for that reason alone.
            const auto seed = static_cast<std::uint32_t>(random());
            const Stored narrow =
                storeAll(console::storeTextLinesWithoutAvx2, width, height, data, seed);
            const Stored chosen = storeAll(console::storeTextLines, width, height, data, seed);
            // Compared as a bool so that a failure does not print whole screens. In the message 1
            // means equal; if all three parts show 1, the difference lies in the cursor or the
            // scroll count.
            ASSERT_TRUE(narrow == chosen)
                << "round " << round << " width " << width << " height " << height << ": cells "
                << (narrow.cells == chosen.cells) << " spans " << (narrow.spans == chosen.spans)
                << " history " << (narrow.gone == chosen.gone);
        }
    }
}

// A line goes on from the cursor only where the rest of the row is blank: one glyph anywhere
// from the cursor on leaves it to the one-byte way; one before the cursor stays as it is.
TEST(TextScreen, TextLinesGoOnFromTheCursorOnlyOverBlanks) {
    std::vector<std::uint8_t> line(100, 'x');
    line[3] = '\n';
    line[4] = 7;  // the next line ends at once
    for (const int width : {80, 40}) {
        for (int cursor = 2; cursor <= width; ++cursor) {
            for (int glyph = 1; glyph <= width; ++glyph) {
                // The screen starts with its cursor on the glyph's column, so the '#' lands there;
                // the cursor is then moved to the column under test. Row 24 is the region bottom,
                // so a line taken with its end is found on row 23.
                TextScreen s = console::makeScreen(width, 25, 24, glyph);
                console::storeGlyphNoWrap(s, '#');
                s.cursorColumn = static_cast<std::uint8_t>(cursor);
                const std::size_t taken =
                    console::storeTextLines(s, line.data(), line.size(), line.size(), width);
                SCOPED_TRACE(testing::Message()
                             << "width " << width << " cursor " << cursor << " glyph " << glyph);
                // Refusing must leave the cursor where it was, since the caller then writes the
                // same bytes one at a time. A glyph right under the cursor counts as being in the
                // way too.
                if (glyph >= cursor || cursor > 65) {  // 65: room for a block of sixteen
                    EXPECT_EQ(taken, 0u);
                    EXPECT_EQ(s.cursorColumn, cursor);
                } else if (cursor + 3 <= width + 1) {
                    EXPECT_EQ(taken, 4u);  // "xxx" and the line end
                    // With the glyph on column 2 and the cursor on 5 this is one blank, '#', two
                    // blanks and "xxx". Where the three glyphs would pass the width, as from
                    // column 39 of 40, nothing is checked.
                    EXPECT_EQ(rowText(s, 23),
                              std::string(static_cast<std::size_t>(glyph - 1), ' ') + "#" +
                                  std::string(static_cast<std::size_t>(cursor - glyph - 1), ' ') +
                                  "xxx");
                }
            }
        }
    }
}

// The print forms on a console whose standard output is the terminal or a stream.
class PrintForms : public ::testing::Test {
protected:
    // Declared before the console, which is built on it: members are constructed in this order and
    // destroyed in reverse.
    support::FakeConsoleDevice device;
    console::Console console{device};

    void start(bool stream) { support::startRedirected(console, device, {}, !stream); }
    // Output is held back until a flush, so the device's bytes are complete only after one.
    std::string streamBytes() {
        console::flushOutput(console);
        return device.streamBytes;
    }
};

// An item fits when column + length - 1 is at most the width: ten bytes at column 71 end exactly
// on 80. The last item starts past the end, so a line end leads to row 3, 80 bytes fill it, and
// the other 20 leave row 4 at column 21.
TEST_F(PrintForms, RoomRuleStartsANewLineOnlyWhenTheItemDoesNotFit) {
    start(false);
    console::TextScreen& s = console.screen;
    console::printText(console, std::string(70, 'a'));
    console::printText(console, "0123456789");  // fits exactly: same row
    EXPECT_EQ(s.cursorRow, 1);
    EXPECT_EQ(s.cursorColumn, 81);
    console::printText(console, "x");  // past the end: a line end first
    EXPECT_EQ(s.cursorRow, 2);
    EXPECT_EQ(s.cursorColumn, 2);
    console::printText(console, std::string(79, 'b'));  // 2 + 79 - 1 = 80: fits
    EXPECT_EQ(s.cursorRow, 2);
    console::printText(console, std::string(100, 'c'));  // longer than a line, at column > 1
    EXPECT_EQ(s.cursorRow, 4);
    EXPECT_EQ(s.cursorColumn, 21);
}

TEST_F(PrintForms, EightyBytesThenCrAdvancesTwoRows) {
    start(false);
    for (int i = 0; i < 80; ++i) console::printText(console, "x");
    // The CR is an item of one byte that finds no room at column 81. The room rule ends the line
    // first, and the CR then ends another.
    console::printText(console, "\r");
    EXPECT_EQ(console.screen.cursorRow, 3);
    EXPECT_EQ(console.screen.cursorColumn, 1);
}

TEST_F(PrintForms, MessageBehindReceivedTextStaysOnTheLineWhenItFits) {
    start(false);
    console::printText(console, "Hallo");
    console::printLine(console, "Verbunden");
    EXPECT_EQ(rowText(console.screen, 1), "HalloVerbunden");
    EXPECT_EQ(console.screen.cursorRow, 2);
}

TEST_F(PrintForms, NumberTexts) {
    // A number that is not negative gets a blank where the minus sign would stand, and each has a
    // blank behind it. Both ends of the 16-bit range are here, as -32768 has no positive
    // counterpart in that type.
    const std::pair<std::int16_t, std::string_view> cases[] = {
        {35, " 35 "}, {0, " 0 "}, {-1, "-1 "}, {32767, " 32767 "}, {-32768, "-32768 "}};
    for (const auto& [value, text] : cases) EXPECT_EQ(console::numberText(value), text) << value;
}

TEST_F(PrintForms, StreamTable) {
    start(true);
    // The zero byte is added as a char because inside the literal it would end the string. In the
    // stream it vanishes, CR and LF each become a CR LF pair, and the other bytes pass unchanged.
    const std::string received = std::string("a\r\nb") + '\0' + "\a\f\v\x1b\x7f\xff\t|";
    for (const char ch : received) console::printText(console, std::string(1, ch));
    console::printIntegerLine(console, 35);
    EXPECT_EQ(streamBytes(), std::string("a\r\n\r\nb\a\f\v\x1b\x7f\xff\t|") + " 35 \r\n");
    EXPECT_TRUE(device.screenBytes.empty());
}

TEST_F(PrintForms, StreamColumnFollowsTabsAndLineEndsAndDrivesTheRoomRule) {
    start(true);
    // The two letters take the column to 3 and the tab to the next stop, 9, though the stream
    // receives the tab itself and not blanks. Byte 11 likewise goes out as it is and sets the
    // counted column back to 1.
    console::printText(console, "ab\t");
    EXPECT_EQ(console.stream.column, 9);
    console::printText(console, "\v");
    EXPECT_EQ(console.stream.column, 1);
    // Eighty letters bring the column to 81; the last one no longer fits and gets a line end in
    // front of it.
    for (int i = 0; i < 81; ++i) console::printText(console, "z");
    EXPECT_EQ(streamBytes(), "ab\t\v" + std::string(80, 'z') + "\r\nz");
}

TEST_F(PrintForms, StreamOutputIsGatheredIntoOneWrite) {
    start(true);
    // Far more than one line, so the line ends that the room rule adds must not cause a write of
    // their own either.
    for (int i = 0; i < 5000; ++i) console::printText(console, "q");
    console::flushOutput(console);
    EXPECT_EQ(device.streamWrites, 1);
}

TEST_F(PrintForms, NothingIsDrawnAtStartUp) {
    start(false);
    // A flush straight after the start finds nothing to draw, so what the terminal already shows
    // is left alone until the program prints.
    console::flushOutput(console);
    EXPECT_TRUE(device.screenBytes.empty());
}

}  // namespace
