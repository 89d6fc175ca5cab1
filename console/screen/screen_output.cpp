#include "console/screen/screen_output.hpp"

#include <algorithm>
#include <cstring>

#include "console/screen/byte_runs.hpp"

namespace console {
namespace {

// The stream table for a byte that stops a run of plain bytes (0, 9 to 13): the bytes it gives
// at out (none, one, or CR LF) and the column that follows; returns the end of what was
// written. Without a branch on which byte it is, since in received data the kinds come in
// any order. Two bytes at out may be written.
[[gnu::always_inline]] inline char* streamStop(char* out, int& column, std::uint8_t b) {
    const bool lineEnd = b == 10 || b == 13;
    out[0] = lineEnd ? '\r' : static_cast<char>(b);
    out[1] = '\n';
    const int tabStop = (column - 1) / 8 * 8 + 9;
    column = b == 0 ? column : b == 9 ? tabStop : 1;  // NUL bytes disappear
    return out + (b == 0 ? 0 : lineEnd ? 2 : 1);
}

// The whole stream table. Kept in registers by the run loop, which writes the stream buffer
// in place.
[[gnu::always_inline]] inline char* streamByte(char* out, int& column, std::uint8_t b) {
    if (!isPlainStreamByte(b)) return streamStop(out, column, b);
    out[0] = static_cast<char>(b);
    ++column;
    return out + 1;
}

// Whether the room rule was applied once for the whole text (one item), or applies before
// every byte (each byte an item of its own).
enum class Items { One, EachByte };

// Received bytes in stream mode, each an item of its own, written in place into the stream
// buffer. In received data the stops and the line ends come at any place, so one step of the
// loop takes them all without a branch on what comes: the room rule (the line end written
// always, counted only when the column is past the line), the plain bytes up to the next stop
// or the end of the line, then the stop byte, or nothing (a NUL's way) when the run was cut
// or the line is full before the stop, which the next step's room rule then ends first.
void streamReceived(Console& c, const std::uint8_t* bytes, std::size_t count) {
    const int width = c.screen.width;
    int column = c.screen.streamColumn;
    char* const start = c.stream.spaceFor(4 * count + SHORT_RUN);
    char* out = start;
    std::uint64_t stops[STOP_WORDS + 1] = {};
    stops[STOP_WORDS] = ~std::uint64_t{0};  // the search past the last word ends there
    // The last window is copied where a line can be read past its end, so that every run is
    // copied in blocks of a fixed size.
    std::uint8_t padded[STOP_WINDOW + SHORT_RUN];
    for (std::size_t base = 0; base < count; base += STOP_WINDOW) {
        const std::uint8_t* window = bytes + base;
        const std::size_t n = std::min(count - base, STOP_WINDOW);
        if (count - base < n + SHORT_RUN) {
            std::memcpy(padded, window, n);
            window = padded;
        }
        markStreamStops(window, n, stops);
        std::size_t p = 0;
        while (p < n) {
            const bool full = column > width;
            out[0] = '\r';
            out[1] = '\n';
            out += full ? 2 : 0;
            column = full ? 1 : column;
            // The next stop within the word of p and the one after it, as far as a line goes.
            const std::size_t w = p / 64;
            const std::uint64_t here = stops[w] & ~std::uint64_t{0} << (p % 64);
            const std::uint64_t next = stops[w + 1] | std::uint64_t{1} << 63;
            const std::size_t stop =
                w * 64 + static_cast<std::size_t>(here != 0 ? __builtin_ctzll(here)
                                                            : 64 + __builtin_ctzll(next));
            const std::size_t run =
                std::min(stop - p, static_cast<std::size_t>(width + 1 - column));
            static_assert(MAX_COLUMNS <= SHORT_RUN, "a run within a line is a short one");
            copyShortRun(out, window + p, run, SHORT_RUN);
            out += run;
            column += static_cast<int>(run);
            p += run;
            const bool atStop = p < n && ((stops[p / 64] >> (p % 64)) & 1) != 0 && column <= width;
            const std::uint8_t b = atStop ? window[p] : 0;
            out = streamStop(out, column, b);
            p += atStop ? 1 : 0;
        }
    }
    c.stream.added(static_cast<std::size_t>(out - start));
    c.screen.streamColumn = column;
}

// The bytes of one item in stream mode, written in place into the stream buffer: a byte
// gives at most two bytes (CR LF). The stops of each window of bytes are found first, as
// bits; between two stops the plain bytes go in one copy.
void streamText(Console& c, const std::uint8_t* bytes, std::size_t count) {
    int column = c.screen.streamColumn;
    char* const start = c.stream.spaceFor(2 * count + SHORT_RUN);
    char* out = start;
    std::uint64_t stops[STOP_WORDS];
    for (std::size_t base = 0; base < count; base += STOP_WINDOW) {
        const std::uint8_t* window = bytes + base;
        const std::size_t n = std::min(count - base, STOP_WINDOW);
        markStreamStops(window, n, stops);
        std::size_t p = 0;
        while (p < n) {
            const std::size_t stop = nextStop(stops, p);
            const std::size_t run = stop - p;
            if (run <= SHORT_RUN)
                copyShortRun(out, window + p, run, count - base - p);
            else
                std::memcpy(out, window + p, run);
            out += run;
            column += static_cast<int>(run);
            p = stop;
            if (p < n) out = streamStop(out, column, window[p++]);
        }
    }
    c.stream.added(static_cast<std::size_t>(out - start));
    c.screen.streamColumn = column;
}

// The bytes of the items on the screen. A run of glyphs that fits in the rest of the row is
// stored in one step; a glyph at column W + 1 and every control code take the one-byte way,
// which wraps or acts.
template <Items ITEMS>
void screenBytes(Console& c, const std::uint8_t* bytes, std::size_t count) {
    TextScreen& s = c.screen;
    beginOutput(s);
    std::size_t i = 0;
    while (i < count) {
        if constexpr (ITEMS == Items::EachByte) ensureRoom(c, 1);
        const std::size_t room =
            s.cursorColumn > s.width ? 0 : static_cast<std::size_t>(s.width + 1 - s.cursorColumn);
        const std::size_t limit = std::min(room, count - i);
        const std::size_t n = glyphRun(bytes + i, limit, count - i);
        storeGlyphRun(s, bytes + i, n);
        i += n;
        if (n < limit || limit == 0) writeCharOnScreen(s, bytes[i++]);
    }
}

template <Items ITEMS>
void itemBytes(Console& c, const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    if (count == 1) {  // a run of one byte is that byte written
        if constexpr (ITEMS == Items::EachByte) ensureRoom(c, 1);
        writeChar(c, bytes[0]);
        return;
    }
    if (c.screen.streamMode && ITEMS == Items::EachByte)
        streamReceived(c, bytes, count);
    else if (c.screen.streamMode)
        streamText(c, bytes, count);
    else
        screenBytes<ITEMS>(c, bytes, count);
}

const std::uint8_t* asBytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

void writeChar(Console& c, std::uint8_t b) {
    if (c.screen.streamMode) {
        char* const start = c.stream.spaceFor(2);
        c.stream.added(
            static_cast<std::size_t>(streamByte(start, c.screen.streamColumn, b) - start));
    } else {
        writeCharOnScreen(c.screen, b);
    }
}

namespace detail {

void printTextBytes(Console& c, std::string_view text) {
    itemBytes<Items::One>(c, asBytes(text), text.size());
}

}  // namespace detail

void printBytesAsItems(Console& c, const std::uint8_t* bytes, std::size_t count) {
    itemBytes<Items::EachByte>(c, bytes, count);
}

void endLine(Console& c) { writeChar(c, LINE_END); }

void printLine(Console& c, std::string_view text) {
    printText(c, text);
    endLine(c);
}

std::string numberText(std::int16_t value) {
    std::string text(1, value < 0 ? '-' : ' ');
    text += std::to_string(value < 0 ? -static_cast<int>(value) : static_cast<int>(value));
    text += ' ';
    return text;
}

void printIntegerLine(Console& c, std::int16_t value) {
    printText(c, numberText(value));
    endLine(c);
}

void soundBell(Console& c) {
    if (!c.hasScreen) return;
    beginOutput(c.screen);
    ++c.screen.damage.bells;
}

void writePlainText(Console& c, std::string_view text) {
    if (!c.outputIsConsole) {
        c.stream.append(text);
        return;
    }
    TextScreen& s = c.screen;
    beginOutput(s);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            // A line end of plain character output: column 1 of the next row; from row H to
            // the region bottom; on the region bottom the screen scrolls under the cursor.
            s.cursorColumn = 1;
            if (s.cursorRow >= s.height)
                s.cursorRow = static_cast<std::uint8_t>(regionBottom(s));
            else if (s.cursorRow == regionBottom(s))
                scrollRegionUp(s);
            else
                ++s.cursorRow;
            continue;
        }
        drawGlyph(s, static_cast<std::uint8_t>(text[i]));
    }
}

// A frame the terminal has not taken yet is finished first, and no new one is drawn behind
// it: meanwhile the model goes on absorbing, and the next frame draws the model's state of
// that moment. Output the terminal lost leaves its screen unknown: the next frame is whole.
void flushOutput(Console& c) {
    c.device.writeBacklog();
    if (c.hasScreen && c.device.screenBacklog() == 0) {
        if (c.device.takeScreenDropped()) requestRepaint(c.screen, c.shown);
        renderChanges(c.screen, c.shown, c.frame);
    }
    writeGathered(c);
}

void writeGathered(Console& c) {
    if (!c.frame.empty()) {
        c.device.writeScreen(c.frame);
        c.frame.clear();
    }
    if (!c.stream.empty()) {
        c.device.writeStream(c.stream.view());  // a failed stream write is dropped on purpose
        c.stream.clear();
    }
    c.lastFlushMs = c.device.nowMs();
}

void flushIfDue(Console& c) {
    if (c.stream.size() >= FLUSH_THRESHOLD) {
        flushOutput(c);
        return;
    }
    if (++c.passesUnclocked < CLOCK_PASSES) return;
    c.passesUnclocked = 0;
    if (c.device.nowMs() - c.lastFlushMs >= FLUSH_INTERVAL_MS) flushOutput(c);
}

}  // namespace console
