// The run scans against the one-byte rules, and the classification against what writeChar
// does with each byte: the SSE2 scans and the portable ones must find the same runs and stops
// for every alignment, every length, and every byte that may stop a run; the stream's stop
// finder must list every stop of a window in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/program_start.hpp"
#include "console/screen/glyph_runs.hpp"
#include "console/screen/screen_output.hpp"
#include "console/stream/stream_scans.hpp"
#include "tests/support/fake_console_device.hpp"

namespace {

using GlyphRun = std::size_t (*)(const std::uint8_t*, std::size_t, std::size_t);
using CopyShort = void (*)(char*, const std::uint8_t*, std::size_t, std::size_t);
using StopWord = std::uint64_t (*)(const std::uint8_t*);

struct Scans {
    const char* name;
    GlyphRun glyphRun;
    CopyShort copyShortRun;
    StopWord streamStopWord;
    StopWord streamStopBlock;
};

std::vector<Scans> allScans() {
    std::vector<Scans> all{{"portable", console::portable::glyphRun,
                            console::portable::copyShortRun, console::portable::streamStopWord,
                            console::portable::streamStopBlock}};
#if defined(__SSE2__)
    all.push_back({"sse2", console::sse2::glyphRun, console::sse2::copyShortRun,
                   console::sse2::streamStopWord, console::sse2::streamStopBlock});
#endif
    return all;
}

std::vector<std::uint8_t> valuesWhere(bool plain, bool (*isPlain)(std::uint8_t)) {
    std::vector<std::uint8_t> values;
    for (int b = 0; b < 256; ++b)
        if (isPlain(static_cast<std::uint8_t>(b)) == plain)
            values.push_back(static_cast<std::uint8_t>(b));
    return values;
}

// The stops of a window as the one-byte rule gives them: positions, and the bits of words of
// 64 bytes.
std::vector<std::uint16_t> expectedPositions(const std::uint8_t* bytes, std::size_t count) {
    std::vector<std::uint16_t> positions;
    for (std::size_t i = 0; i < count; ++i)
        if (!console::isPlainStreamByte(bytes[i]))
            positions.push_back(static_cast<std::uint16_t>(i));
    return positions;
}
std::uint64_t expectedStopWord(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 64; ++i)
        if (!console::isPlainStreamByte(bytes[i])) word |= std::uint64_t{1} << i;
    return word;
}

// Every stop of the window, in order, from the stop finder and from each scan's words.
bool stopsFound(const Scans& scans, const std::uint8_t* bytes, std::size_t count) {
    const std::vector<std::uint16_t> want = expectedPositions(bytes, count);
    std::vector<std::uint16_t> found;
    const console::StreamStops stops(bytes, count);
    const bool all = stops.forEach([&found](unsigned at) {
        found.push_back(static_cast<std::uint16_t>(at));
        return true;
    });
    if (!all || found != want) return false;
    // A step that answers false ends the walk there.
    int steps = 0;
    const bool ended = !stops.forEach([&steps](unsigned) { return ++steps == 0; });
    if (ended != !want.empty() || steps != (want.empty() ? 0 : 1)) return false;
    for (std::size_t w = 0; w * 64 < count; ++w) {
        if (scans.streamStopWord(bytes + w * 64) != expectedStopWord(bytes + w * 64)) return false;
        if (scans.streamStopBlock(bytes + w * 64) != (expectedStopWord(bytes + w * 64) & 0xFFFF))
            return false;
    }
    return true;
}

// Plain bytes of every value (128 and up included, where a word-wide test could slip), one
// stop at each place from the front to past the end, at every alignment. A glyph run may read
// up to what is available, which is either the limit or a block further.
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
        for (const Scans& scans : allScans()) {
            SCOPED_TRACE(std::string(kind.name) + " " + scans.name);
            std::vector<std::uint8_t> buffer(MAX_LENGTH + 64);
            const std::size_t maxLength = kind.stream ? console::STOP_WINDOW : MAX_LENGTH;
            int failures = 0;
            for (std::size_t align = 0; align < 16 && failures < 5; ++align) {
                for (std::size_t length = 0; length <= maxLength && failures < 5; ++length) {
                    for (auto& b : buffer) b = plain[random() % plain.size()];
                    std::uint8_t* bytes = buffer.data() + align;
                    for (std::size_t stop = 0; stop <= length + 1; ++stop) {
                        const std::uint8_t kept = bytes[stop];
                        bytes[stop] = stops[(stop + length) % stops.size()];
                        if (kind.stream) {
                            if (!stopsFound(scans, bytes, length)) {
                                ADD_FAILURE() << "align " << align << " length " << length
                                              << " stop at " << stop;
                                ++failures;
                            }
                        } else {
                            for (const std::size_t available : {length, length + 17}) {
                                const std::size_t got = scans.glyphRun(bytes, length, available);
                                if (got != std::min(stop, length)) {
                                    ADD_FAILURE() << "align " << align << " length " << length
                                                  << " available " << available << " stop at "
                                                  << stop << ": " << got;
                                    ++failures;
                                }
                            }
                        }
                        bytes[stop] = kept;
                    }
                }
            }
        }
    }
}

// Random windows with stops from none to most bytes, every stop found in order; a short copy
// brings its bytes and writes nothing beyond SHORT_RUN.
TEST(ByteRuns, StopsOfRandomWindowsAndShortCopies) {
    std::mt19937 random(1414);
    for (const Scans& scans : allScans()) {
        SCOPED_TRACE(scans.name);
        for (int round = 0; round < 20000; ++round) {
            const std::size_t length = random() % (console::STOP_WINDOW + 1);
            const std::size_t align = random() % 16;
            // At least one byte, so that an empty window still points at memory; 64 more for
            // the word of 64 bytes read from the window's start.
            std::vector<std::uint8_t> source(std::max<std::size_t>(align + length, 1) + 64);
            const auto stopShare = static_cast<unsigned>(random() % 5);  // none ... most
            for (auto& b : source) {
                b = static_cast<std::uint8_t>(random() % 256);
                if (stopShare == 0 || random() % 8 >= stopShare)
                    while (!console::isPlainStreamByte(b)) b = static_cast<std::uint8_t>(random());
            }
            const std::uint8_t* bytes = source.data() + align;
            ASSERT_TRUE(stopsFound(scans, bytes, length)) << "length " << length;
            ASSERT_EQ(scans.streamStopWord(bytes), expectedStopWord(bytes))
                << "word at alignment " << align;

            const std::size_t count = std::min<std::size_t>(random() % 81, length);
            std::string out(console::SHORT_RUN + 8, '#');
            scans.copyShortRun(out.data(), bytes, count, length);
            EXPECT_EQ(out.substr(0, count), std::string(bytes, bytes + count));
            EXPECT_EQ(out.substr(console::SHORT_RUN), std::string(8, '#'));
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
            const int column = streamMode ? c.stream.column : c.screen.cursorColumn;
            const std::string before(c.stream.bytes.view());
            console::writeChar(c, b);
            bool onlyShown = false;
            if (streamMode) {
                onlyShown = c.stream.column == column + 1 &&
                            std::string(c.stream.bytes.view()) == before + static_cast<char>(b);
            } else {
                onlyShown = c.screen.cursorRow == row && c.screen.cursorColumn == column + 1 &&
                            console::cellAt(c.screen, row, column).code == b &&
                            c.screen.damage.bells == 0;
            }
            const bool plain =
                streamMode ? console::isPlainStreamByte(b) : console::isPlainGlyphByte(b);
            EXPECT_EQ(onlyShown, plain) << (streamMode ? "stream " : "screen ") << value;
        }
    }
}

}  // namespace
