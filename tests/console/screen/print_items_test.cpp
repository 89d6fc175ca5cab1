// The relay loop prints received bytes in runs; the result must be exactly that of one
// printText item per byte, on the screen and in the stream.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/screen/screen_output.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/text.hpp"
#include "tests/support/fake_console_device.hpp"

namespace {

struct Printed {
    std::string stream;
    std::vector<std::uint8_t> cells;
    int row = 0, column = 0, streamColumn = 0, scrolls = 0, bells = 0;
};

Printed printAll(bool streamMode, const std::vector<std::uint8_t>& data, bool inRuns) {
    support::FakeConsoleDevice device;
    device.inputTerminal = false;
    device.outputTerminal = !streamMode;
    console::Console c(device);
    console::startConsole(c);
    console::printText(c, "prompt? ");  // something on the line already
    std::size_t i = 0;
    std::minstd_rand chunks(7);
    while (i < data.size()) {
        const std::size_t n = std::min<std::size_t>(1 + chunks() % 200, data.size() - i);
        if (inRuns) {
            console::printBytesAsItems(c, data.data() + i, n);
        } else {
            for (std::size_t k = i; k < i + n; ++k)
                console::printText(c, console::Text(1, static_cast<char>(data[k])));
        }
        i += n;
    }
    Printed p;
    p.stream = std::string(c.stream.view());
    for (int row = 1; row <= c.screen.height; ++row)
        for (int column = 1; column <= c.screen.width; ++column)
            p.cells.push_back(console::cellAt(c.screen, row, column).code);
    p.row = c.screen.cursorRow;
    p.column = c.screen.cursorColumn;
    p.streamColumn = c.screen.streamColumn;
    p.scrolls = c.screen.damage.regionScrolls;
    p.bells = c.screen.damage.bells;
    return p;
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
            EXPECT_EQ(one.cells, runs.cells);
            EXPECT_EQ(one.row, runs.row);
            EXPECT_EQ(one.column, runs.column);
            EXPECT_EQ(one.streamColumn, runs.streamColumn);
            EXPECT_EQ(one.scrolls, runs.scrolls);
            EXPECT_EQ(one.bells, runs.bells);
        }
    }
}

}  // namespace
