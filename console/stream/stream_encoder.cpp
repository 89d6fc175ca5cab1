#include "console/stream/stream_encoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "console/byte_words.hpp"
#include "console/stream/stream_scans.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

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
// An entry is 16 bytes, so that it is found with a shift.
struct alignas(16) StopAction {
    char gives[2];         // what it gives, its first length bytes: both are stored
    std::uint8_t length;   // how many bytes it gives
    unsigned keepsColumn;  // all ones for NUL
    unsigned tabs;         // all ones for the tab
};
constexpr std::array<StopAction, 16> makeStopActions() {
    std::array<StopAction, 16> actions{};
    actions[0] = {{0, 0}, 0, ~0u, 0};
    actions[9] = {{9, 0}, 1, 0, ~0u};
    actions[10] = {{'\r', '\n'}, 2, 0, 0};
    actions[11] = {{11, 0}, 1, 0, 0};
    actions[12] = {{12, 0}, 1, 0, 0};
    actions[13] = {{'\r', '\n'}, 2, 0, 0};
    return actions;
}
inline constexpr std::array<StopAction, 16> STOP_ACTIONS = makeStopActions();

// The stream table for a stop byte: what it gives at out (two bytes are stored; returns the
// end of what it gives), and the columns used on the line after it, from those before it. A
// tab moves on to the next multiple of eight even past the width: the room rule ends such a
// line before the next byte.
[[gnu::always_inline]] inline char* streamStop(char* out, unsigned& used, std::uint8_t b) {
    const StopAction& action = STOP_ACTIONS[b & 15];
    std::memcpy(out, action.gives, 2);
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

// Windows that are not text lines are followed by this many encoded step by step before the
// next is tried as such: on other traffic the try costs a little every time.
constexpr unsigned LINES_RETRY = 8;

namespace narrow {
#include "console/stream/stream_encode.inc"
}  // namespace narrow

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The same built for AVX2, which finds the stops of 64 bytes in two steps of 32 instead of four
// of 16; chosen once, where the machine has it.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {

inline std::uint32_t stopsOf32(const std::uint8_t* bytes) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i offset = _mm256_sub_epi8(v, _mm256_set1_epi8(9));
    const __m256i nineToThirteen =
        _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(4)), offset);
    const __m256i zero = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(nineToThirteen, zero)));
}

inline std::uint64_t streamStopWord(const std::uint8_t* bytes) {
    return std::uint64_t{stopsOf32(bytes)} | std::uint64_t{stopsOf32(bytes + 32)} << 32;
}

// The stop finder on the scan above, then the encoder on that stop finder.
#include "console/stream/stream_stops.inc"

#include "console/stream/stream_encode.inc"

}  // namespace wide
#pragma GCC pop_options
#endif

}  // namespace

// A relay pass's bytes are taken into the held buffer as one copy of this fixed size where
// that many may be read (the buffer has room for it past its last byte): a copy of a length
// known only at run time costs more than the whole copy of a few hundred bytes.
constexpr std::size_t HOLD_BLOCK = STOP_WINDOW;
static_assert(HOLD_BLOCK >= SHORT_RUN);  // the encoder reads SHORT_RUN past the held bytes

std::size_t heldBufferSize() { return HELD_SIZE + HOLD_BLOCK; }

void holdItems(StreamOutput& stream, unsigned width, const std::uint8_t* bytes, std::size_t count,
               std::size_t readable) {
    if (stream.heldCount + count > HELD_SIZE || width != stream.heldWidth) settleStream(stream);
    if (!stream.held || count > HELD_SIZE) {
        streamItems(stream, width, bytes, count, readable);
        return;
    }
    std::uint8_t* to = stream.held.get() + stream.heldCount;
    stream.heldCount += count;
    stream.heldWidth = width;
    if (count <= HOLD_BLOCK && readable >= HOLD_BLOCK)
        std::memcpy(to, bytes, HOLD_BLOCK);
    else
        std::memcpy(to, bytes, count);
}

void encodeHeld(StreamOutput& stream) {
    const std::size_t count = stream.heldCount;
    stream.heldCount = 0;
    streamItems(stream, stream.heldWidth, stream.held.get(), count, count + SHORT_RUN);
}

void streamByte(StreamOutput& stream, std::uint8_t b) {
    settleStream(stream);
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
    settleStream(stream);
    narrow::encode<ONE_ITEM>(stream, ONE_ITEM, bytes, count, count);
}

void streamItems(StreamOutput& stream, unsigned width, const std::uint8_t* bytes, std::size_t count,
                 std::size_t readable) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if (machineHasAvx2()) {
        wide::encodeItems(stream, width, bytes, count, readable);
        return;
    }
#endif
    narrow::encodeItems(stream, width, bytes, count, readable);
}

void streamItemsWithoutAvx2(StreamOutput& stream, unsigned width, const std::uint8_t* bytes,
                            std::size_t count, std::size_t readable) {
    narrow::encodeItems(stream, width, bytes, count, readable);
}

}  // namespace console
