// The run scanners against the one-byte rules, and the classification against what writeChar
// does with each byte: the SSE2 scanners and the portable ones must find the same runs for
// every alignment, every run length, and every byte that may stop a run.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/program_start.hpp"
#include "console/screen/byte_runs.hpp"
#include "console/screen/screen_output.hpp"
#include "tests/support/fake_console_device.hpp"

namespace {

using Scan = std::size_t (*)(const std::uint8_t*, std::size_t, std::size_t);
using Copy = std::size_t (*)(char*, const std::uint8_t*, std::size_t, std::size_t);

struct Scanners {
    const char* name;
    Scan stream;
    Scan glyph;
    Copy copy;
};

std::vector<Scanners> allScanners() {
    std::vector<Scanners> all{{"portable", console::portable::plainStreamRun,
                               console::portable::glyphRun, console::portable::copyPlainStreamRun}};
#if defined(__SSE2__)
    all.push_back({"sse2", console::sse2::plainStreamRun, console::sse2::glyphRun,
                   console::sse2::copyPlainStreamRun});
#endif
    return all;
}

template <typename IsPlain>
std::size_t expectedRun(const std::uint8_t* bytes, std::size_t limit, IsPlain isPlain) {
    std::size_t n = 0;
    while (n < limit && isPlain(bytes[n])) ++n;
    return n;
}

std::vector<std::uint8_t> valuesWhere(bool plain, bool (*isPlain)(std::uint8_t)) {
    std::vector<std::uint8_t> values;
    for (int b = 0; b < 256; ++b)
        if (isPlain(static_cast<std::uint8_t>(b)) == plain) values.push_back(static_cast<std::uint8_t>(b));
    return values;
}

// Plain bytes of every value (128 and up included, where a word-wide test could slip), one
// stop at each place from the front to past the limit, at every alignment; the scan may read
// up to the end of what is available, which is either the limit or a block further.
TEST(ByteRuns, EveryAlignmentLengthAndStop) {
    constexpr std::size_t MAX_LENGTH = 300;
    std::mt19937 random(14);
    struct Kind {
        const char* name;
        bool (*isPlain)(std::uint8_t);
        bool stream;
    };
    for (const Kind kind : {Kind{"stream", console::isPlainStreamByte, true},
                            Kind{"glyph", console::isPlainGlyphByte, false}}) {
        const std::vector<std::uint8_t> plain = valuesWhere(true, kind.isPlain);
        const std::vector<std::uint8_t> stops = valuesWhere(false, kind.isPlain);
        for (const Scanners& scanners : allScanners()) {
            SCOPED_TRACE(std::string(kind.name) + " " + scanners.name);
            const Scan scan = kind.stream ? scanners.stream : scanners.glyph;
            std::vector<std::uint8_t> buffer(MAX_LENGTH + 64);
            int failures = 0;
            for (std::size_t align = 0; align < 16 && failures < 5; ++align) {
                for (std::size_t length = 0; length <= MAX_LENGTH && failures < 5; ++length) {
                    for (auto& b : buffer) b = plain[random() % plain.size()];
                    std::uint8_t* bytes = buffer.data() + align;
                    for (std::size_t stop = 0; stop <= length + 1; ++stop) {
                        const std::uint8_t kept = bytes[stop];
                        bytes[stop] = stops[(stop + length) % stops.size()];
                        const std::size_t want = std::min(stop, length);
                        for (const std::size_t available : {length, length + 17}) {
                            const std::size_t got = scan(bytes, length, available);
                            if (got != want) {
                                ADD_FAILURE() << "align " << align << " length " << length
                                              << " available " << available << " stop at "
                                              << stop << " (" << int(bytes[stop]) << "): " << got
                                              << " instead of " << want;
                                ++failures;
                            }
                        }
                        bytes[stop] = kept;
                    }
                }
            }
        }
    }
}

// The copying scanner: the run's bytes arrive, nothing beyond limit + 15 is written, and on
// random traffic of every kind it finds what the one-byte rule finds.
TEST(ByteRuns, CopyTakesTheRunAndStaysInItsRoom) {
    std::mt19937 random(1414);
    for (const Scanners& scanners : allScanners()) {
        SCOPED_TRACE(scanners.name);
        for (int round = 0; round < 20000; ++round) {
            const std::size_t length = random() % 260;
            const std::size_t align = random() % 16;
            std::vector<std::uint8_t> source(align + length + 32);
            const auto stopShare = static_cast<unsigned>(random() % 5);  // none, rare ... frequent stops
            for (auto& b : source) {
                b = static_cast<std::uint8_t>(random() % 256);
                if (stopShare == 0 || random() % 64 >= stopShare)
                    while (!console::isPlainStreamByte(b)) b = static_cast<std::uint8_t>(random());
            }
            const std::uint8_t* bytes = source.data() + align;
            std::string out(length + 15 + 8, '#');
            const std::size_t got = scanners.copy(out.data(), bytes, length, length);
            ASSERT_EQ(got, expectedRun(bytes, length, console::isPlainStreamByte));
            EXPECT_EQ(out.substr(0, got), std::string(bytes, bytes + got));
            EXPECT_EQ(out.substr(length + 15), std::string(8, '#'));
            ASSERT_EQ(scanners.glyph(bytes, length, length),
                      expectedRun(bytes, length, console::isPlainGlyphByte));
        }
    }
}

// A byte counts as plain exactly when writeChar does nothing with it but show it in the next
// column: in the stream the byte itself, on the screen its glyph in the cell at the cursor.
TEST(ByteRuns, PlainBytesAreTheOnesWriteCharOnlyShows) {
    for (const bool streamMode : {true, false}) {
        for (int value = 0; value < 256; ++value) {
            const auto b = static_cast<std::uint8_t>(value);
            support::FakeConsoleDevice device;
            device.inputTerminal = false;
            device.outputTerminal = !streamMode;
            console::Console c(device);
            console::startConsole(c);
            console::writeChar(c, 'x');  // from column 2 of row 2, so that no move stays put
            console::writeChar(c, 13);
            console::writeChar(c, 'x');
            const int row = c.screen.cursorRow;
            const int column = streamMode ? c.screen.streamColumn : c.screen.cursorColumn;
            const std::string before(c.stream.view());
            console::writeChar(c, b);
            bool onlyShown = false;
            if (streamMode) {
                onlyShown = c.screen.streamColumn == column + 1 &&
                            std::string(c.stream.view()) == before + static_cast<char>(b);
            } else {
                onlyShown = c.screen.cursorRow == row && c.screen.cursorColumn == column + 1 &&
                            console::cellAt(c.screen, row, column).code == b &&
                            c.screen.damage.bells == 0;
            }
            const bool plain =
                streamMode ? console::isPlainStreamByte(b) : console::isPlainGlyphByte(b);
            // The screen's runs take only the codes from 32 up; the glyphs below 32 are shown
            // the one-byte way, so only the one direction holds there.
            if (plain || streamMode) {
                EXPECT_EQ(onlyShown, plain) << (streamMode ? "stream " : "screen ") << value;
            }
        }
    }
}

}  // namespace
