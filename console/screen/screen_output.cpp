#include "console/screen/screen_output.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/screen/byte_runs.hpp"

namespace console {
namespace {

// What a stop byte (0, 9 to 13, told apart by its low four bits) gives in the stream and does
// to the used columns, as data: in received data the kinds come in any order, and a branch on
// which one it is would mostly guess wrong. NUL gives nothing and keeps the column; a tab
// gives itself and moves on to the next multiple of eight; CR and LF give CR LF, 11 and 12
// themselves, and the line starts afresh.
struct StopAction {
    char first;            // the first byte it gives; a LF follows it where it gives two
    std::uint8_t length;   // how many bytes it gives
    unsigned keepsColumn;  // all ones for NUL
    unsigned tabs;         // all ones for the tab
};
constexpr std::array<StopAction, 16> makeStopActions() {
    std::array<StopAction, 16> actions{};
    actions[0] = {0, 0, ~0u, 0};
    actions[9] = {9, 1, 0, ~0u};
    actions[10] = {'\r', 2, 0, 0};
    actions[11] = {11, 1, 0, 0};
    actions[12] = {12, 1, 0, 0};
    actions[13] = {'\r', 2, 0, 0};
    return actions;
}
inline constexpr std::array<StopAction, 16> STOP_ACTIONS = makeStopActions();

// The stream table for a stop byte: what it gives at out (two bytes may be written; returns
// the end of what it gives), and the columns used on the line after it, from those before it.
// A tab moves on to the next multiple of eight even past the width: the room rule ends such a
// line before the next byte.
[[gnu::always_inline]] inline char* streamStop(char* out, unsigned& used, std::uint8_t b) {
    const StopAction& action = STOP_ACTIONS[b & 15];
    out[0] = action.first;
    out[1] = '\n';
    used = (used & action.keepsColumn) | (((used | 7) + 1) & action.tabs);
    return out + action.length;
}

// The same for a column counted from 1.
[[gnu::always_inline]] inline char* streamStop(char* out, int& column, std::uint8_t b) {
    auto used = static_cast<unsigned>(column - 1);
    out = streamStop(out, used, b);
    column = static_cast<int>(used) + 1;
    return out;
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

// The number of set bits, in plain arithmetic: the machine's own instruction is not there
// on every x86-64, and the library's fallback is a call.
constexpr unsigned bitCount(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// The index of the lowest set bit of a word that has one.
inline unsigned lowestBit(std::uint64_t bits) {
    return static_cast<unsigned>(__builtin_ctzll(bits));
}

// The positions of the stops of a window of count bytes, in order; returns how many. The
// window is read in whole words of 64 bytes, its last one too: the bytes up to the next
// multiple of 64 must be readable. Four positions are written for every word whatever it
// holds (the ones past its stops are overwritten by the next word's), so that the common
// word with up to four stops costs no branch on how many it has (text has one or two in 64
// bytes, random bytes one or two, lines with tabs and control codes about four): positions
// must have room for count + 4.
inline std::size_t listStops(const std::uint8_t* window, std::size_t count,
                             std::uint16_t* positions) {
    std::size_t listed = 0;
    for (std::size_t w = 0; w * 64 < count; ++w) {
        std::uint64_t bits = streamStopWord(window + w * 64);
        if (count - w * 64 < 64) bits &= ~(~std::uint64_t{0} << (count - w * 64));
        const unsigned found = bitCount(bits);
        const auto base = static_cast<unsigned>(w * 64);
        std::uint16_t* to = positions + listed;
        // The top bit added makes the search end within the word once the stops are used up,
        // so that no step asks whether any are left.
        for (unsigned i = 0; i < 4; ++i) {
            to[i] = static_cast<std::uint16_t>(base + lowestBit(bits | std::uint64_t{1} << 63));
            bits &= bits - 1;
        }
        for (unsigned i = 4; i < found; ++i) {
            to[i] = static_cast<std::uint16_t>(base + lowestBit(bits));
            bits &= bits - 1;
        }
        listed += found;
    }
    return listed;
}

// count plain bytes from a line of which used columns are filled, with the given number of
// line ends among them: the first after width - used bytes, then one after every width bytes.
// Each piece is copied as a whole short run (SHORT_RUN bytes, whatever its length): what lies
// past the count is overwritten by what follows. Reads SHORT_RUN bytes past the run at most;
// writes at most SHORT_RUN + 2 bytes past what it gives. Returns the end of what it gives.
[[gnu::always_inline]] inline char* plainWithLineEnds(char* out, const std::uint8_t* bytes,
                                                      unsigned count, unsigned used,
                                                      unsigned lineEnds, unsigned width) {
    copyShortRun(out, bytes, SHORT_RUN, SHORT_RUN);
    if (lineEnds == 0) return out + count;
    const unsigned first = width - used;
    char* to = out + first;
    const std::uint8_t* from = bytes + first;
    for (unsigned i = 1; i < lineEnds; ++i) {
        to[0] = '\r';
        to[1] = '\n';
        copyShortRun(to + 2, from, width, SHORT_RUN);
        to += width + 2;
        from += width;
    }
    to[0] = '\r';
    to[1] = '\n';
    copyShortRun(to + 2, from, SHORT_RUN, SHORT_RUN);
    return out + count + 2 * lineEnds;
}

// The width of the lines as a constant where it is one of the two screen widths, so that the
// divisions by it are multiplications.
template <unsigned WIDTH>
[[gnu::always_inline]] inline unsigned lineWidth(const Console& c) {
    if constexpr (WIDTH != 0) return WIDTH;
    return c.screen.width;
}

// Received bytes in stream mode, each an item of its own, written in place into the stream
// buffer. The columns are counted here as the number used on the line, 0 to width (full: the
// next byte gets a line end first, by the room rule). Between two stops lie plain bytes; with
// the used columns before them, their number gives how many line ends they and the stop get
// (the room rule applies to the stop too) and the columns used before the stop acts. So a
// step per stop depends on the previous one only through the used columns, and the stops
// themselves are found first, independently of them.
template <unsigned WIDTH>
void streamReceivedIn(Console& c, const std::uint8_t* bytes, std::size_t count,
                      std::size_t readable) {
    const unsigned width = lineWidth<WIDTH>(c);
    unsigned used =
        static_cast<unsigned>(std::clamp(c.screen.streamColumn - 1, 0, static_cast<int>(width)));
    char* const start = c.stream.spaceFor(4 * count + 2 * SHORT_RUN + 4);
    char* out = start;
    std::uint16_t stops[STOP_WINDOW + 4];
    // A window with fewer than SHORT_RUN readable bytes past its end is copied where they
    // can be read (blanks after it: they are read, never used). SHORT_RUN covers the rest of
    // the window's last word of 64 bytes too.
    static_assert(SHORT_RUN >= 64 && STOP_WINDOW % 64 == 0);
    std::uint8_t padded[STOP_WINDOW + SHORT_RUN];
    for (std::size_t base = 0; base < count; base += STOP_WINDOW) {
        const std::uint8_t* window = bytes + base;
        const auto n = static_cast<unsigned>(std::min(count - base, STOP_WINDOW));
        if (readable - base < n + SHORT_RUN) {
            copyWindow(padded, window, n);
            std::memset(padded + n, ' ', SHORT_RUN);
            window = padded;
        }
        const std::size_t found = listStops(window, n, stops);
        unsigned from = 0;
        for (std::size_t k = 0; k < found; ++k) {
            const unsigned at = stops[k];
            const unsigned run = at - from;
            unsigned before = used + run;  // used when the stop acts
            if (before < width) {          // the common case, no line end: no division
                copyShortRun(out, window + from, SHORT_RUN, SHORT_RUN);
                out += run;
            } else {
                const unsigned lineEnds = before / width;
                before -= lineEnds * width;
                out = plainWithLineEnds(out, window + from, run, used, lineEnds, width);
            }
            out = streamStop(out, before, window[at]);
            used = std::min(before, width);  // a tab at most to the line's end
            from = at + 1;
        }
        if (from < n) {  // plain bytes up to the end of the window: the line ends before them
            const unsigned run = n - from;
            const unsigned lineEnds = (used + run - 1) / width;
            out = plainWithLineEnds(out, window + from, run, used, lineEnds, width);
            used += run - lineEnds * width;
        }
    }
    c.stream.added(static_cast<std::size_t>(out - start));
    c.screen.streamColumn = static_cast<int>(used) + 1;
}

void streamReceived(Console& c, const std::uint8_t* bytes, std::size_t count,
                    std::size_t readable) {
    switch (c.screen.width) {
        case 80: streamReceivedIn<80>(c, bytes, count, readable); return;
        case 40: streamReceivedIn<40>(c, bytes, count, readable); return;
        default: streamReceivedIn<0>(c, bytes, count, readable); return;
    }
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
void screenBytes(Console& c, const std::uint8_t* bytes, std::size_t count, std::size_t readable) {
    TextScreen& s = c.screen;
    beginOutput(s);
    std::size_t i = 0;
    while (i < count) {
        if constexpr (ITEMS == Items::EachByte) ensureRoom(c, 1);
        const std::size_t room =
            s.cursorColumn > s.width ? 0 : static_cast<std::size_t>(s.width + 1 - s.cursorColumn);
        const std::size_t limit = std::min(room, count - i);
        const std::size_t n = glyphRun(bytes + i, limit, readable - i);
        storeGlyphRun(s, bytes + i, n, readable - i);
        i += n;
        if (n < limit || limit == 0) writeCharOnScreen(s, bytes[i++]);
    }
}

template <Items ITEMS>
void itemBytes(Console& c, const std::uint8_t* bytes, std::size_t count, std::size_t readable) {
    if (count == 0) return;
    if (count == 1) {  // a run of one byte is that byte written
        if constexpr (ITEMS == Items::EachByte) ensureRoom(c, 1);
        writeChar(c, bytes[0]);
        return;
    }
    if (c.screen.streamMode && ITEMS == Items::EachByte)
        streamReceived(c, bytes, count, std::max(readable, count));
    else if (c.screen.streamMode)
        streamText(c, bytes, count);
    else
        screenBytes<ITEMS>(c, bytes, count, std::max(readable, count));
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
    itemBytes<Items::One>(c, asBytes(text), text.size(), text.size());
}

}  // namespace detail

void printBytesAsItems(Console& c, const std::uint8_t* bytes, std::size_t count,
                       std::size_t readable) {
    itemBytes<Items::EachByte>(c, bytes, count, readable);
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
        keepHandBackCursor(c);
    }
    writeGathered(c);
}

void keepHandBackCursor(Console& c) {
    if (!c.shown.modesSet) {
        c.device.setHandBackCursor(0, 1);
        return;
    }
    const TerminalCell at = shownCursor(c.screen, c.shown);
    c.device.setHandBackCursor(at.row, at.column);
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
