// The classification of printed bytes and the scans that find runs of them, so that the print
// path takes plain bytes in blocks instead of one by one. Each scan exists twice: sixteen
// bytes at a time with SSE2 (always there on x86-64), and eight bytes at a time in plain C++
// for every other machine. The tests hold the two against each other and against the
// one-byte rules below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace console {

// Stream mode writes every byte as it is and advances the column by one, except NUL (dropped)
// and 9 to 13 (tab, line feed, 11, 12, carriage return).
constexpr bool isPlainStreamByte(std::uint8_t b) { return b > 13 || (b != 0 && b < 9); }

// The screen shows every byte as its glyph in the next cell, except the ten codes of the
// control-code table: 7, 9 to 13 and 28 to 31.
constexpr bool isPlainGlyphByte(std::uint8_t b) {
    return b != 7 && (b < 9 || b > 13) && (b < 28 || b > 31);
}

// The stops of a window of up to STOP_WINDOW bytes, as bits (markStreamStops): bit i % 64 of
// words[i / 64] is set where byte i stops a run of plain stream bytes, and so is every bit
// from count on in the word that holds bit count, so that a search for the next stop always
// ends.
inline constexpr std::size_t STOP_WINDOW = 256;
inline constexpr std::size_t STOP_WORDS = STOP_WINDOW / 64 + 1;

// The longest run that copyShortRun takes: a line.
inline constexpr std::size_t SHORT_RUN = 80;

// The first stop at position from or after it.
inline std::size_t nextStop(const std::uint64_t* words, std::size_t from) {
    std::size_t w = from / 64;
    std::uint64_t bits = words[w] & ~std::uint64_t{0} << (from % 64);
    while (bits == 0) bits = words[++w];
    return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

namespace portable {

inline std::uint64_t load8(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t HIGHS = 0x8080808080808080u;

// The high bit of each byte b of the word with low < b < high (high at most 128); exact for
// every byte, since no step carries into the next byte.
template <unsigned LOW, unsigned HIGH>
constexpr std::uint64_t between(std::uint64_t word) {
    const std::uint64_t low7 = word & (ONES * 127);
    return (ONES * (127 + HIGH) - low7) & ~word & (low7 + ONES * (127 - LOW)) & HIGHS;
}

// Nonzero when some byte of the word is 0 (a borrow may mark bytes above a zero byte too).
constexpr std::uint64_t anyZero(std::uint64_t word) { return (word - ONES) & ~word & HIGHS; }

// Nonzero when some byte of the word is one of the screen's ten control codes.
constexpr std::uint64_t anyScreenControl(std::uint64_t word) {
    return anyZero(word ^ (ONES * 7)) | between<8, 14>(word) | between<27, 32>(word);
}

// Nonzero when some byte of the word is 0 or lies between 9 and 13.
constexpr std::uint64_t anyStreamStop(std::uint64_t word) {
    return anyZero(word) | between<8, 14>(word);
}

// Words with a hit are searched byte by byte: the order of the bytes in a word does not
// matter, so this holds on machines of either byte order.

// How many bytes from the front, up to limit, the screen shows as plain glyphs.
inline std::size_t glyphRun(const std::uint8_t* bytes, std::size_t limit, std::size_t) {
    std::size_t n = 0;
    for (; n + 8 <= limit; n += 8)
        if (anyScreenControl(load8(bytes + n)) != 0) break;
    while (n < limit && isPlainGlyphByte(bytes[n])) ++n;
    return n;
}

inline void markStreamStops(const std::uint8_t* bytes, std::size_t count, std::uint64_t* words) {
    for (std::size_t w = 0; w <= count / 64; ++w) words[w] = 0;
    std::size_t n = 0;
    for (; n + 8 <= count; n += 8) {
        if (anyStreamStop(load8(bytes + n)) == 0) continue;
        for (std::size_t k = n; k < n + 8; ++k)
            if (!isPlainStreamByte(bytes[k])) words[k / 64] |= std::uint64_t{1} << (k % 64);
    }
    for (; n < count; ++n)
        if (!isPlainStreamByte(bytes[n])) words[n / 64] |= std::uint64_t{1} << (n % 64);
    words[count / 64] |= ~std::uint64_t{0} << (count % 64);
}

inline std::uint64_t streamStopWord(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    for (std::size_t n = 0; n < 64; n += 8) {
        if (anyStreamStop(load8(bytes + n)) == 0) continue;
        for (std::size_t k = n; k < n + 8; ++k)
            if (!isPlainStreamByte(bytes[k])) word |= std::uint64_t{1} << k;
    }
    return word;
}

inline void copyShortRun(char* to, const std::uint8_t* bytes, std::size_t count, std::size_t) {
    std::memcpy(to, bytes, count);
}

inline void copyWindow(std::uint8_t* to, const std::uint8_t* bytes, std::size_t count) {
    std::memcpy(to, bytes, count);
}

}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {

inline __m128i load16(const std::uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// 0xFF in each byte from FIRST to FIRST + SPAN (unsigned).
template <char FIRST, char SPAN>
inline __m128i inRange(__m128i v) {
    const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(FIRST));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(SPAN)), offset);
}

// Bit i set where byte i of the sixteen stops the run. Every control code is below 32, which
// is one test; most blocks of text have no byte below 32 at all.
inline unsigned glyphStops(__m128i v) {
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(31)), v)) == 0) return 0;
    const __m128i bell = _mm_cmpeq_epi8(v, _mm_set1_epi8(7));
    const __m128i controls = _mm_or_si128(_mm_or_si128(bell, inRange<9, 4>(v)), inRange<28, 3>(v));
    return static_cast<unsigned>(_mm_movemask_epi8(controls));
}
inline unsigned streamStops(__m128i v) {
    const __m128i zero = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(inRange<9, 4>(v), zero)));
}

// Blocks of sixteen are read while that many bytes are there to read (available, at least
// limit), also where the run may not go that far: the bytes from limit on count as stops.
inline std::size_t glyphRun(const std::uint8_t* bytes, std::size_t limit, std::size_t available) {
    std::size_t n = 0;
    for (; n + 16 <= available; n += 16) {
        unsigned stops = glyphStops(load16(bytes + n));
        if (limit - n < 16) stops |= ~0u << (limit - n);
        if (stops != 0) return n + static_cast<std::size_t>(__builtin_ctz(stops));
    }
    return n + portable::glyphRun(bytes + n, limit - n, limit - n);
}

inline void markStreamStops(const std::uint8_t* bytes, std::size_t count, std::uint64_t* words) {
    std::uint64_t word = 0;
    std::size_t n = 0;
    for (; n + 16 <= count; n += 16) {
        word |= std::uint64_t{streamStops(load16(bytes + n))} << (n % 64);
        if (n % 64 == 48) {
            words[n / 64] = word;
            word = 0;
        }
    }
    if (count >= 16 && n < count) {
        // The last bytes as the window's last sixteen, read again: the part already marked is
        // shifted out.
        const unsigned last = streamStops(load16(bytes + count - 16)) >> (16 - (count - n));
        word |= std::uint64_t{last} << (n % 64);
        n = count;
    }
    for (; n < count; ++n)
        if (!isPlainStreamByte(bytes[n])) word |= std::uint64_t{1} << (n % 64);
    words[count / 64] = word | ~std::uint64_t{0} << (count % 64);
}

inline std::uint64_t streamStopWord(const std::uint8_t* bytes) {
    const auto stopsAt = [bytes](std::size_t n) {
        return std::uint64_t{streamStops(load16(bytes + n))};
    };
    return stopsAt(0) | stopsAt(16) << 16 | stopsAt(32) << 32 | stopsAt(48) << 48;
}

// With SHORT_RUN bytes there to read (available), five fixed blocks of sixteen whatever
// count is, so that a copy costs no branch on its length.
inline void copyShortRun(char* to, const std::uint8_t* bytes, std::size_t count,
                         std::size_t available) {
    static_assert(SHORT_RUN == 5 * 16);
    if (available < SHORT_RUN) {
        std::memcpy(to, bytes, count);
        return;
    }
    for (std::size_t n = 0; n < SHORT_RUN; n += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n), load16(bytes + n));
}

// count bytes, at most STOP_WINDOW, in blocks of sixteen; the last block ends at count and
// may overlap the one before. Reads and writes nothing past count. (A copy of a length known
// only at run time would otherwise start up a string instruction, which costs more than the
// whole copy of a few hundred bytes.)
inline void copyWindow(std::uint8_t* to, const std::uint8_t* bytes, std::size_t count) {
    if (count < 16) {
        for (std::size_t i = 0; i < count; ++i) to[i] = bytes[i];
        return;
    }
    for (std::size_t n = 0; n + 16 < count; n += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n), load16(bytes + n));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 16), load16(bytes + count - 16));
}

}  // namespace sse2
#endif

// The scans the print path uses, SSE2 where the machine has it:
// - glyphRun(bytes, limit, available): how many bytes from the front, up to limit, the screen
//   shows as plain glyphs; up to available bytes (at least limit) may be read.
// - markStreamStops(bytes, count, words): the stops of a window of count bytes, count at most
//   STOP_WINDOW, into STOP_WORDS words.
// - copyShortRun(to, bytes, count, available): count bytes, at most SHORT_RUN, copied to to;
//   up to available bytes (at least count) may be read and SHORT_RUN bytes at to written.
// - streamStopWord(bytes): the stops of 64 bytes as the bits of one word.
// - copyWindow(to, bytes, count): count bytes, at most STOP_WINDOW, copied to to.
#if defined(__SSE2__)
using sse2::copyShortRun;
using sse2::copyWindow;
using sse2::glyphRun;
using sse2::markStreamStops;
using sse2::streamStopWord;
#else
using portable::copyShortRun;
using portable::copyWindow;
using portable::glyphRun;
using portable::markStreamStops;
using portable::streamStopWord;
#endif

}  // namespace console
