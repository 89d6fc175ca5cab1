// The scan that finds runs of plain glyphs in printed bytes, so that the screen takes them
// in blocks instead of one by one: sixteen bytes at a time with SSE2, eight in plain C++ for
// every other machine. The tests hold the two against each other and against the one-byte
// rule below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/byte_words.hpp"

namespace console {

// The screen shows every byte as its glyph in the next cell, except the ten codes of the
// control-code table: 7, 9 to 13 and 28 to 31.
constexpr bool isPlainGlyphByte(std::uint8_t b) {
    return b != 7 && (b < 9 || b > 13) && (b < 28 || b > 31);
}

namespace portable {

// Nonzero when some byte of the word is one of the screen's ten control codes.
constexpr std::uint64_t anyScreenControl(std::uint64_t word) {
    return anyZero(word ^ (ONES * 7)) | between<8, 14>(word) | between<27, 32>(word);
}

// Words with a hit are searched byte by byte: the order of the bytes in a word does not
// matter, so this holds on machines of either byte order.
inline std::size_t glyphRun(const std::uint8_t* bytes, std::size_t limit, std::size_t) {
    std::size_t n = 0;
    for (; n + 8 <= limit; n += 8)
        if (anyScreenControl(load8(bytes + n)) != 0) break;
    while (n < limit && isPlainGlyphByte(bytes[n])) ++n;
    return n;
}

}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {

// Bit i set where byte i of the sixteen stops the run. Every control code is below 32, which
// is one test; most blocks of text have no byte below 32 at all.
inline unsigned glyphStops(__m128i v) {
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(31)), v)) == 0) return 0;
    const __m128i bell = _mm_cmpeq_epi8(v, _mm_set1_epi8(7));
    const __m128i controls = _mm_or_si128(_mm_or_si128(bell, inRange<9, 4>(v)), inRange<28, 3>(v));
    return static_cast<unsigned>(_mm_movemask_epi8(controls));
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

}  // namespace sse2
#endif

// glyphRun(bytes, limit, available): how many bytes from the front, up to limit, the screen
// shows as plain glyphs; up to available bytes (at least limit) may be read. SSE2 where the
// machine has it.
#if defined(__SSE2__)
using sse2::glyphRun;
#else
using portable::glyphRun;
#endif

}  // namespace console
