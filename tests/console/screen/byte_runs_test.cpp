// The run scans against the one-byte rules, and the classification against what writeChar
// does with each byte: the SSE2 scans and the portable ones must find the same runs and stops
// for every alignment, every length, and every byte that may stop a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/program_start.hpp"
#include "console/screen/byte_runs.hpp"
#include "console/screen/screen_output.hpp"
#include "tests/support/fake_console_device.hpp"

namespace {

using GlyphRun = std::size_t (*)(const std::uint8_t*, std::size_t, std::size_t);
using MarkStops = void (*)(const std::uint8_t*, std::size_t, std::uint64_t*);
using CopyShort = void (*)(char*, const std::uint8_t*, std::size_t, std::size_t);
using StopWord = std::uint64_t (*)(const std::uint8_t*);

struct Scans {
    const char* name;
    GlyphRun glyphRun;
    MarkStops markStreamStops;
    CopyShort copyShortRun;
    StopWord streamStopWord;
};

std::vector<Scans> allScans() {
    std::vector<Scans> all{{"portable", console::portable::glyphRun,
                            console::portable::markStreamStops, console::portable::copyShortRun,
                            console::portable::streamStopWord}};
#if defined(__SSE2__)
    all.push_back({"sse2", console::sse2::glyphRun, console::sse2::markStreamStops,
                   console::sse2::copyShortRun, console::sse2::streamStopWord});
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

// The stops of a window as the one-byte rule gives them, in the words' form.
std::vector<std::uint64_t> expectedStops(const std::uint8_t* bytes, std::size_t count) {
    std::vector<std::uint64_t> words(count / 64 + 1, 0);
    for (std::size_t i = 0; i < count; ++i)
        if (!console::isPlainStreamByte(bytes[i])) words[i / 64] |= std::uint64_t{1} << (i % 64);
    words.back() |= ~std::uint64_t{0} << (count % 64);
    return words;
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
                            std::uint64_t words[console::STOP_WORDS] = {};
                            scans.markStreamStops(bytes, length, words);
                            const std::vector<std::uint64_t> want = expectedStops(bytes, length);
                            if (!std::equal(want.begin(), want.end(), words)) {
                                ADD_FAILURE() << "align " << align << " length " << length
                                              << " stop at " << stop;
                                ++failures;
                            }
                            const std::size_t next = console::nextStop(words, 0);
                            if (next != std::min(stop, length)) {
                                ADD_FAILURE() << "next stop " << next << " instead of " << stop;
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

// Random windows with stops from none to most bytes, every stop found in order by nextStop;
// a short copy brings its bytes and writes nothing beyond SHORT_RUN.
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
            std::uint64_t words[console::STOP_WORDS] = {};
            scans.markStreamStops(bytes, length, words);
            const std::vector<std::uint64_t> want = expectedStops(bytes, length);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), words)) << "length " << length;
            ASSERT_EQ(scans.streamStopWord(bytes), expectedStops(bytes, 64)[0])
                << "word at alignment " << align;
            std::size_t from = 0;
            for (std::size_t i = 0; i < length; ++i) {
                if (console::isPlainStreamByte(bytes[i])) continue;
                ASSERT_EQ(console::nextStop(words, from), i);
                from = i + 1;
            }
            ASSERT_EQ(console::nextStop(words, from), length);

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
            EXPECT_EQ(onlyShown, plain) << (streamMode ? "stream " : "screen ") << value;
        }
    }
}

}  // namespace
