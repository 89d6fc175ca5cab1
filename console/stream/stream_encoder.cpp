#include "console/stream/stream_encoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "console/stream/stream_scans.hpp"

namespace console {
namespace {

// The room taken in the stream buffer before each step, which then writes in place:
// - a byte gives at most two bytes (CR and LF give CR LF), and as an item of its own the room
//   rule may put a line end (CR LF) before it: at most four bytes per byte;
// - a stop's table entry stores its two bytes whatever it gives (no branch on the kind), so
//   one byte alone needs BYTE_ROOM, two;
// - runs of plain bytes are copied as whole SHORT_RUN blocks: the copy of a run may write up
//   to SHORT_RUN bytes past its end, the copy after the last line end of a run as many again,
//   and the stop after it its two stores plus the two of that line end.
// So encoding count bytes needs 4 * count + 2 * SHORT_RUN + 4 bytes of room.
constexpr std::size_t BYTE_ROOM = 2;
constexpr std::size_t encodeRoom(std::size_t count) { return 4 * count + 2 * SHORT_RUN + 4; }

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

// The stream table for a stop byte: what it gives at out (two bytes are stored; returns the
// end of what it gives), and the columns used on the line after it, from those before it. A
// tab moves on to the next multiple of eight even past the width: the room rule ends such a
// line before the next byte.
[[gnu::always_inline]] inline char* streamStop(char* out, unsigned& used, std::uint8_t b) {
    const StopAction& action = STOP_ACTIONS[b & 15];
    out[0] = action.first;
    out[1] = '\n';
    used = (used & action.keepsColumn) | (((used | 7) + 1) & action.tabs);
    return out + action.length;
}

// The lines of one item have no end: its room rule was applied before it.
constexpr unsigned ONE_ITEM = std::numeric_limits<unsigned>::max();

// A run of plain bytes with no line end among them. On lines of a screen width such a run is
// at most a line, and is copied as a whole short run (SHORT_RUN bytes, whatever its length:
// what lies past it is overwritten by what follows); the run of one item may be longer.
template <unsigned WIDTH>
[[gnu::always_inline]] inline void copyPlain(char* out, const std::uint8_t* bytes, unsigned count) {
    if (WIDTH == ONE_ITEM && count > SHORT_RUN)
        std::memcpy(out, bytes, count);
    else
        copyShortRun(out, bytes, SHORT_RUN, SHORT_RUN);
}

// count plain bytes from a line of which used columns are filled, with the given number of
// line ends among them: the first after width - used bytes, then one after every width bytes.
// Each piece is copied as a whole short run (SHORT_RUN bytes, whatever its length): what lies
// past the count is overwritten by what follows. Reads SHORT_RUN bytes past the run at most;
// writes at most SHORT_RUN + 2 bytes past what it gives. Returns the end of what it gives.
template <unsigned WIDTH>
[[gnu::always_inline]] inline char* plainWithLineEnds(char* out, const std::uint8_t* bytes,
                                                      unsigned count, unsigned used,
                                                      unsigned lineEnds, unsigned width) {
    if (lineEnds == 0) {
        copyPlain<WIDTH>(out, bytes, count);
        return out + count;
    }
    copyShortRun(out, bytes, SHORT_RUN, SHORT_RUN);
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

// The width of the lines as a constant where it is one of the two screen widths (or one
// item's lines, which never end), so that the divisions by it are multiplications.
template <unsigned WIDTH>
[[gnu::always_inline]] inline unsigned lineWidth(unsigned width) {
    if constexpr (WIDTH != 0) return WIDTH;
    return width;
}

// The common window of text: every stop a CR or LF and every line shorter than the width, so
// that each stop gives CR LF and starts a line, and no line end of the room rule comes in
// between. Then the pieces are independent of each other (where each one goes follows from
// its stop's place and how many stops came before it), and they are written without the
// column steps. Writes in place at out either way; true when the window was such a one, with
// out and used moved on; false leaves them, and the window is encoded step by step.
// Windows that are not text lines are followed by this many encoded step by step before the
// next is tried as such: on other traffic the try costs a little every time.
constexpr unsigned LINES_RETRY = 8;

template <unsigned WIDTH>
[[gnu::always_inline]] inline bool textLines(char*& out, unsigned& used, unsigned width,
                                             const std::uint8_t* window, std::size_t n,
                                             StreamStops stops) {
    if (WIDTH == ONE_ITEM) return false;
    char* to = out;
    std::size_t from = 0;
    unsigned before = used;
    for (std::size_t at = stops.next(); at < n; at = stops.next()) {
        const std::uint8_t b = window[at];
        if (!((b == '\n') | (b == '\r')) || before + (at - from) >= width) return false;
        copyShortRun(to, window + from, SHORT_RUN, SHORT_RUN);
        to += at - from;
        to[0] = '\r';
        to[1] = '\n';
        to += 2;
        before = 0;
        from = at + 1;
    }
    if (before + (n - from) > width) return false;  // a full line waits for the next byte
    copyShortRun(to, window + from, SHORT_RUN, SHORT_RUN);
    out = to + (n - from);
    used = before + static_cast<unsigned>(n - from);
    return true;
}

// The bytes in place into the stream buffer. The columns are counted here as the number used
// on the line, 0 to width (full: the next byte gets a line end first, by the room rule).
// Between two stops lie plain bytes; with the used columns before them, their number gives
// how many line ends they and the stop get (the room rule applies to the stop too) and the
// columns used before the stop acts. So a step per stop depends on the previous one only
// through the used columns, and the stops themselves are found first (a window's words of
// stops), independently of them.
template <unsigned WIDTH>
void encode(StreamOutput& stream, unsigned givenWidth, const std::uint8_t* bytes, std::size_t count,
            std::size_t readable) {
    const unsigned width = lineWidth<WIDTH>(givenWidth);
    unsigned used =
        stream.column > 1 ? std::min(static_cast<unsigned>(stream.column - 1), width) : 0;
    char* const start = stream.bytes.spaceFor(encodeRoom(count));
    char* out = start;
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
        StreamStops stops(window, n);
        if (stream.linesUntried != 0) {
            --stream.linesUntried;
        } else if (textLines<WIDTH>(out, used, width, window, n, stops)) {
            continue;
        } else {
            stream.linesUntried = LINES_RETRY;
        }
        unsigned from = 0;
        for (unsigned at = stops.next(); at < n; at = stops.next()) {
            const unsigned run = at - from;
            unsigned before = used + run;  // used when the stop acts
            if (before < width) {          // the common case, no line end: no division
                copyPlain<WIDTH>(out, window + from, run);
                out += run;
            } else {
                const unsigned lineEnds = before / width;
                before -= lineEnds * width;
                out = plainWithLineEnds<WIDTH>(out, window + from, run, used, lineEnds, width);
            }
            out = streamStop(out, before, window[at]);
            used = std::min(before, width);  // a tab at most to the line's end
            from = at + 1;
        }
        if (from < n) {  // plain bytes up to the end of the window: the line ends before them
            const unsigned run = n - from;
            const unsigned lineEnds = (used + run - 1) / width;
            out = plainWithLineEnds<WIDTH>(out, window + from, run, used, lineEnds, width);
            used += run - lineEnds * width;
        }
    }
    stream.bytes.added(static_cast<std::size_t>(out - start));
    stream.column = static_cast<int>(used) + 1;
}

}  // namespace

void streamByte(StreamOutput& stream, std::uint8_t b) {
    char* const start = stream.bytes.spaceFor(BYTE_ROOM);
    char* out = start;
    if (isPlainStreamByte(b)) {
        *out++ = static_cast<char>(b);
        ++stream.column;
    } else {
        auto used = static_cast<unsigned>(stream.column - 1);
        out = streamStop(out, used, b);
        stream.column = static_cast<int>(used) + 1;
    }
    stream.bytes.added(static_cast<std::size_t>(out - start));
}

void streamText(StreamOutput& stream, const std::uint8_t* bytes, std::size_t count) {
    encode<ONE_ITEM>(stream, ONE_ITEM, bytes, count, count);
}

void streamItems(StreamOutput& stream, unsigned width, const std::uint8_t* bytes, std::size_t count,
                 std::size_t readable) {
    switch (width) {
        case 80: encode<80>(stream, width, bytes, count, readable); return;
        case 40: encode<40>(stream, width, bytes, count, readable); return;
        default: encode<0>(stream, width, bytes, count, readable); return;
    }
}

}  // namespace console
