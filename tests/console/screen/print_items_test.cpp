// Every print form goes one way: the room rule, runs of plain bytes taken in one step, the
// one-byte writer for the rest. Held here against a reference that applies the room rule as
// it reads and writes every byte on its own with writeChar, on the screen and in the stream,
// for random sequences of every entry point.
#include <gtest/gtest.h>
#include <algorithm>

#include <random>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_output.hpp"
#include "console/stream/stream_encoder.hpp"
#include "console/text.hpp"
#include "tests/support/fake_console_device.hpp"

namespace {

enum class Entry { Text, Line, IntegerLine, BytesAsItems, Char, LineEnd };

struct Step {
    Entry entry;
    std::vector<std::uint8_t> bytes;  // exactly as long as the item, so a read past it shows
    std::int16_t value = 0;
};

void printed(console::Console& c, const Step& step) {
    const std::string_view text(reinterpret_cast<const char*>(step.bytes.data()),
                                step.bytes.size());
    switch (step.entry) {
        case Entry::Text: console::printText(c, text); return;
        case Entry::Line: console::printLine(c, text); return;
        case Entry::IntegerLine: console::printIntegerLine(c, step.value); return;
        case Entry::BytesAsItems:
            console::printBytesAsItems(c, step.bytes.data(), step.bytes.size());
            return;
        case Entry::Char: console::writeChar(c, step.bytes[0]); return;
        case Entry::LineEnd: console::endLine(c); return;
    }
}

// The reference: the room rule as it reads, then every byte through writeChar.
void roomRule(console::Console& c, std::size_t length) {
    const console::TextScreen& s = c.screen;
    const std::size_t column =
        static_cast<std::size_t>(c.stream.on ? c.stream.column : s.cursorColumn);
    if (column > 1 && (column + length - 1 > s.width || length >= 256)) console::writeChar(c, 13);
}

void itemByteByByte(console::Console& c, const std::string& item) {
    roomRule(c, item.size());
    for (const char ch : item) console::writeChar(c, static_cast<std::uint8_t>(ch));
}

void printedByteByByte(console::Console& c, const Step& step) {
    const std::string text(step.bytes.begin(), step.bytes.end());
    switch (step.entry) {
        case Entry::Text: itemByteByByte(c, text); return;
        case Entry::Line:
            itemByteByByte(c, text);
            console::writeChar(c, 13);
            return;
        case Entry::IntegerLine: {
            const int magnitude = step.value < 0 ? -static_cast<int>(step.value) : step.value;
            std::string number(1, step.value < 0 ? '-' : ' ');
            number.append(std::to_string(magnitude)).push_back(' ');
            itemByteByByte(c, number);
            console::writeChar(c, 13);
            return;
        }
        case Entry::BytesAsItems:
            for (const std::uint8_t b : step.bytes)
                itemByteByByte(c, std::string(1, static_cast<char>(b)));
            return;
        case Entry::Char: console::writeChar(c, step.bytes[0]); return;
        case Entry::LineEnd: console::writeChar(c, 13); return;
    }
}

struct Start {
    bool streamMode;
    int columns;
    int startRow;  // where the terminal's cursor stands at start-up; 25: on the last row
};

struct Outcome {
    std::string stream;
    std::vector<std::uint8_t> cells;
    std::vector<int> spans;  // first and last dirty column of every row
    int row = 0, column = 0, streamColumn = 0, scrolls = 0, bells = 0;
    bool clear = false, written = false;
    bool operator==(const Outcome&) const = default;
};

Outcome run(const Start& start, const std::vector<Step>& steps, bool byteByByte) {
    support::FakeConsoleDevice device;
    device.inputTerminal = start.streamMode;  // in stream mode the lines take its width
    device.outputTerminal = !start.streamMode;
    device.size = {start.columns, 25};
    device.cursorAnswer = console::CursorPosition{start.startRow, 1};
    console::Console c(device);
    console::startConsole(c);
    for (const Step& step : steps) {
        if (byteByByte)
            printedByteByByte(c, step);
        else
            printed(c, step);
    }
    console::settleStream(c.stream);
    Outcome o;
    const console::TextScreen& s = c.screen;
    o.stream = std::string(c.stream.bytes.view());
    for (int row = 1; row <= s.height; ++row) {
        for (int column = 1; column <= s.width; ++column)
            o.cells.push_back(console::cellAt(s, row, column).code);
        const console::DirtySpan& span = console::rowDamage(s, row);
        o.spans.push_back(span.dirty() ? span.first : 0);
        o.spans.push_back(span.dirty() ? span.last : 0);
    }
    o.row = s.cursorRow;
    o.column = s.cursorColumn;
    o.streamColumn = c.stream.column;
    o.scrolls = s.damage.regionScrolls;
    o.bells = s.damage.bells;
    o.clear = s.damage.clear;
    o.written = s.written;
    return o;
}

// Bytes from plain text to mostly control codes; lengths around the line width and the
// 256 of the room rule come up often.
std::vector<std::uint8_t> randomBytes(std::mt19937& random, std::size_t length, unsigned share) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) {
        const auto pick = static_cast<unsigned>(random() % 16);
        if (pick < share)
            b = static_cast<std::uint8_t>(random() % 33);
        else if (pick == 15)
            b = static_cast<std::uint8_t>(128 + random() % 128);
        else
            b = static_cast<std::uint8_t>(32 + random() % 96);
    }
    return bytes;
}

std::size_t randomLength(std::mt19937& random) {
    switch (random() % 4) {
        case 0: return random() % 4;
        case 1: return 70 + random() % 20;
        case 2: return 250 + random() % 10;
        default: return random() % 300;
    }
}

std::vector<Step> randomSteps(std::mt19937& random, unsigned share) {
    std::vector<Step> steps;
    const int count = 20 + static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) {
        Step step{static_cast<Entry>(random() % 6), {}, 0};
        switch (step.entry) {
            case Entry::Text:
            case Entry::Line: step.bytes = randomBytes(random, randomLength(random), share); break;
            case Entry::IntegerLine: step.value = static_cast<std::int16_t>(random()); break;
            case Entry::BytesAsItems:
                step.bytes = randomBytes(random, 1 + randomLength(random), share);
                break;
            case Entry::Char: step.bytes = randomBytes(random, 1, share); break;
            case Entry::LineEnd: break;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

TEST(PrintItems, EveryEntryGivesWhatTheRoomRuleAndWriteCharGiveByteByByte) {
    std::mt19937 random(42);
    for (int round = 0; round < 300; ++round) {
        const unsigned share = static_cast<unsigned>(round % 8);  // none up to half controls
        const std::vector<Step> steps = randomSteps(random, share);
        for (const Start start : {Start{true, 80, 1}, Start{false, 80, 3}, Start{false, 80, 25},
                                  Start{true, 40, 1}, Start{false, 40, 1}}) {
            SCOPED_TRACE(testing::Message()
                         << "round " << round << (start.streamMode ? " stream" : " screen")
                         << " width " << start.columns << " start row " << start.startRow);
            const Outcome reference = run(start, steps, true);
            const Outcome got = run(start, steps, false);
            EXPECT_EQ(got.stream, reference.stream);
            EXPECT_EQ(got.cells, reference.cells);
            EXPECT_EQ(got.spans, reference.spans);
            ASSERT_TRUE(got == reference)
                << "cursor " << got.row << "," << got.column << " (reference " << reference.row
                << "," << reference.column << "), stream column " << got.streamColumn << " ("
                << reference.streamColumn << ")";
        }
    }
}

// The relay's runs against printText of each received byte's one-byte text.
struct Printed {
    std::string stream;
    std::vector<std::uint8_t> cells;
    std::vector<int> spans;  // first and last dirty column of every row
    std::string gone;        // the rows kept for the terminal's history, oldest first
    int row = 0, column = 0, streamColumn = 0, scrolls = 0, bells = 0;
};

Printed printAll(bool streamMode, const std::vector<std::uint8_t>& data, bool inRuns,
                 console::TerminalSize size = {80, 25}) {
    support::FakeConsoleDevice device;
    device.inputTerminal = false;
    device.outputTerminal = !streamMode;
    device.size = size;
    console::Console c(device);
    console::startConsole(c);
    console::printText(c, "prompt? ");  // something on the line already
    std::size_t i = 0;
    std::minstd_rand chunks(7);
    while (i < data.size()) {
        const std::size_t n = std::min<std::size_t>(1 + chunks() % 200, data.size() - i);
        if (inRuns) {
            // What follows in the data may be read, as the relay lets the bytes after a
            // received piece in the service's segment be read; it must never be used.
            console::printBytesAsItems(c, data.data() + i, n, data.size() - i);
        } else {
            for (std::size_t k = i; k < i + n; ++k)
                console::printText(c, console::Text(1, static_cast<char>(data[k])));
        }
        i += n;
    }
    console::settleStream(c.stream);
    Printed p;
    p.stream = std::string(c.stream.bytes.view());
    for (int row = 1; row <= c.screen.height; ++row) {
        for (int column = 1; column <= c.screen.width; ++column)
            p.cells.push_back(console::cellAt(c.screen, row, column).code);
        const console::DirtySpan& span = console::rowDamage(c.screen, row);
        p.spans.push_back(span.dirty() ? span.first : 0);
        p.spans.push_back(span.dirty() ? span.last : 0);
    }
    const std::uint64_t total = c.screen.gone.total;
    for (std::uint64_t n = total > console::GONE_ROWS_KEPT ? total - console::GONE_ROWS_KEPT : 0;
         n < total; ++n) {
        const std::uint8_t* codes = console::goneRow(c.screen, n);
        if (codes != nullptr)
            p.gone.append(reinterpret_cast<const char*>(codes), console::MAX_COLUMNS);
    }
    p.row = c.screen.cursorRow;
    p.column = c.screen.cursorColumn;
    p.streamColumn = c.stream.column;
    p.scrolls = c.screen.damage.regionScrolls;
    p.bells = c.screen.damage.bells;
    return p;
}

// The screen's rows, what is left to draw, the history and the cursor.
void expectSameScreen(const Printed& one, const Printed& runs) {
    EXPECT_EQ(one.cells, runs.cells);
    EXPECT_EQ(one.spans, runs.spans);
    EXPECT_EQ(one.gone, runs.gone);
    EXPECT_EQ(one.row, runs.row);
    EXPECT_EQ(one.column, runs.column);
    EXPECT_EQ(one.scrolls, runs.scrolls);
}

TEST(PrintItems, RunsGiveTheSameAsOneItemPerByte) {
    std::mt19937 random(42);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::uint8_t> data(5000 + random() % 5000);
        const unsigned controlShare = 1 + round % 8;  // from mostly text to mostly controls
        for (auto& b : data)
            b = random() % 16 < controlShare ? static_cast<std::uint8_t>(random() % 33)
                                             : static_cast<std::uint8_t>(32 + random() % 224);
        for (const bool streamMode : {false, true}) {
            SCOPED_TRACE(std::to_string(round) + (streamMode ? " stream" : " screen"));
            const Printed one = printAll(streamMode, data, false);
            const Printed runs = printAll(streamMode, data, true);
            EXPECT_EQ(one.stream, runs.stream);
            expectSameScreen(one, runs);
            EXPECT_EQ(one.streamColumn, runs.streamColumn);
            EXPECT_EQ(one.bells, runs.bells);
        }
    }
}

// Text lines, the bulk of most traffic, on the screen and in the stream: lines of 0 to 82
// characters (around the width, where the room rule puts its line ends) ended by LF, CR or
// CR LF, now and then with a tab, a NUL, 11 or 12 in them, and long stretches without any.
TEST(PrintItems, TextLinesInRunsGiveTheSameAsOneItemPerByte) {
    std::mt19937 random(20261226);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::uint8_t> data;
        const unsigned others = round % 4 == 0 ? 0 : 1 + round % 5;  // other stops per 100 lines
        while (data.size() < 20000) {
            const unsigned length = random() % 4 == 0 ? 76 + static_cast<unsigned>(random() % 7)
                                                      : static_cast<unsigned>(random() % 83);
            for (unsigned i = 0; i < length; ++i)
                data.push_back(static_cast<std::uint8_t>(32 + random() % 95));
            if (random() % 100 < others) {
                const std::uint8_t stop[] = {0, 9, 11, 12};
                data.insert(data.end() - static_cast<std::ptrdiff_t>(length / 2),
                            stop[random() % 4]);
            }
            const unsigned end = static_cast<unsigned>(random() % 3);
            if (end != 1) data.push_back('\r');
            if (end != 0) data.push_back('\n');
        }
        SCOPED_TRACE(round);
        // On the screen: the rows, the cursor, what is left to draw and the history.
        for (const console::TerminalSize size :
             {console::TerminalSize{80, 25}, console::TerminalSize{40, 50}}) {
            SCOPED_TRACE(size.columns);
            expectSameScreen(printAll(false, data, false, size), printAll(false, data, true, size));
        }
        const Printed one = printAll(true, data, false);
        const Printed runs = printAll(true, data, true);
        const auto [wanted, got] = std::mismatch(one.stream.begin(), one.stream.end(),
                                                 runs.stream.begin(), runs.stream.end());
        ASSERT_TRUE(wanted == one.stream.end() && got == runs.stream.end())
            << "the stream differs from byte " << wanted - one.stream.begin() << " on: "
            << testing::PrintToString(std::string(wanted, std::min(wanted + 40, one.stream.end())))
            << " against "
            << testing::PrintToString(std::string(got, std::min(got + 40, runs.stream.end())));
        EXPECT_EQ(one.streamColumn, runs.streamColumn);
    }
}

}  // namespace

namespace {

// Stream mode: a run of plain bytes from every column of the line, of every length up to
// beyond three lines, then each kind of stop or none, held as the relay's received bytes are
// and encoded at once with nothing or a line readable past the bytes: the line ends and the
// column the stops leave are the ones of one item per byte.
TEST(PrintItems, StreamRunsFromEveryColumnGiveWhatOneItemPerByteGives) {
    for (const int width : {80, 40}) {
        support::FakeConsoleDevice runsDevice, bytesDevice;
        for (auto* device : {&runsDevice, &bytesDevice}) {
            device->inputTerminal = true;  // whose width the stream's lines take
            device->outputTerminal = false;
            device->size = {width, 25};
        }
        console::Console runs(runsDevice), bytes(bytesDevice);
        console::startConsole(runs);
        console::startConsole(bytes);
        ASSERT_EQ(runs.screen.width, width);
        std::vector<std::uint8_t> data(400, '#');  // '#' past the item: readable, never used
        for (int column = 1; column <= width + 1; ++column) {
            for (std::size_t length = 0; length <= 3 * static_cast<std::size_t>(width) + 10;
                 ++length) {
                for (const int stop : {-1, 0, 9, 10, 11, 12, 13}) {
                    for (std::size_t i = 0; i < length; ++i)
                        data[i] = static_cast<std::uint8_t>('a' + (i % 26));
                    const std::size_t count = length + (stop >= 0 ? 1 : 0);
                    if (stop >= 0) data[length] = static_cast<std::uint8_t>(stop);
                    if (count == 0) continue;
                    bytes.stream.bytes.clear();
                    bytes.stream.column = column;
                    for (std::size_t i = 0; i < count; ++i)
                        console::printText(bytes, console::Text(1, static_cast<char>(data[i])));
                    // As the relay prints them (held, then encoded), and encoded at once from
                    // where they lie, with nothing or a line readable past them.
                    for (const std::size_t readable : {std::size_t{0}, count, count + 80}) {
                        runs.stream.bytes.clear();
                        runs.stream.column = column;
                        if (readable == 0)
                            console::printBytesAsItems(runs, data.data(), count);
                        else
                            console::streamItems(runs.stream, runs.screen.width, data.data(), count,
                                                 readable);
                        console::settleStream(runs.stream);
                        ASSERT_EQ(runs.stream.bytes.view(), bytes.stream.bytes.view())
                            << "width " << width << " column " << column << " length " << length
                            << " stop " << stop << " readable " << readable;
                        ASSERT_EQ(runs.stream.column, bytes.stream.column)
                            << "width " << width << " column " << column << " length " << length
                            << " stop " << stop;
                    }
                    for (std::size_t i = 0; i <= length; ++i) data[i] = '#';
                }
            }
        }
    }
}

}  // namespace

namespace {

// Received bytes that stream mode holds before it encodes them keep their place among
// everything else that goes to standard output: a printed line, a stop text written as it is,
// the output written before a wait.
TEST(PrintItems, HeldStreamBytesKeepTheirPlaceInTheOutput) {
    support::FakeConsoleDevice device;
    device.outputTerminal = false;
    console::Console c(device);
    console::startConsole(c);
    const auto received = [&c](std::string_view bytes) {
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        data.resize(data.size() + 300, '#');  // readable past the bytes, never used
        console::printBytesAsItems(c, data.data(), bytes.size(), data.size());
    };
    received("abc\n");
    console::writePlainText(c, "*Break*\r\n");
    received("de");
    console::printLine(c, "fg");
    received(std::string(90, 'x'));
    console::flushOutput(c);
    received("h\r");
    console::flushOutput(c);
    EXPECT_EQ(device.streamBytes, "abc\r\n*Break*\r\ndefg\r\n" + std::string(80, 'x') + "\r\n" +
                                      std::string(10, 'x') + "h\r\n");
}

}  // namespace
