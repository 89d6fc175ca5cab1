// The classification of printed bytes and the scanners that find runs of them: how many bytes
// from the front the print path may take in one step instead of one by one. Each scanner
// exists twice, sixteen bytes at a time with SSE2 (always there on x86-64) and eight bytes at
// a time in plain C++ for every other machine; the tests hold the two against each other and
// against the one-byte rules below.
//
// A scan takes a limit (the run goes no further) and what is available to read from bytes
// (at least limit), so that a run cut short by the end of the line is still scanned in
// whole blocks.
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

// The screen shows every byte from 32 up as its glyph in the next cell. The codes below 32
// that the control-code table does not list are glyphs too; they take the one-byte way.
constexpr bool isPlainGlyphByte(std::uint8_t b) { return b >= 32; }

namespace portable {

inline std::uint64_t load8(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t HIGHS = 0x8080808080808080u;

// Nonzero when some byte of the word is below 32 (all bytes are taken as unsigned).
constexpr std::uint64_t anyBelow32(std::uint64_t word) {
    return (word - ONES * 32) & ~word & HIGHS;
}

// Nonzero when some byte of the word is 0 or lies between 9 and 13.
constexpr std::uint64_t anyStreamStop(std::uint64_t word) {
    const std::uint64_t zero = (word - ONES) & ~word & HIGHS;
    // Bytes b with 8 < b < 14, counted on the low seven bits and then masked by the high bit.
    const std::uint64_t low = word & (ONES * 127);
    const std::uint64_t between =
        (ONES * (127 + 14) - low) & ~word & (low + ONES * (127 - 8)) & HIGHS;
    return zero | between;
}

// A word with a hit is searched byte by byte: the order of the bytes in a word does not
// matter, so this holds on machines of either byte order.
template <bool (*IsPlain)(std::uint8_t), std::uint64_t (*AnyStop)(std::uint64_t)>
[[gnu::always_inline]] inline std::size_t plainRun(const std::uint8_t* bytes, std::size_t limit) {
    std::size_t n = 0;
    for (; n + 8 <= limit; n += 8)
        if (AnyStop(load8(bytes + n)) != 0) break;
    while (n < limit && IsPlain(bytes[n])) ++n;
    return n;
}

inline std::size_t plainStreamRun(const std::uint8_t* bytes, std::size_t limit) {
    return plainRun<isPlainStreamByte, anyStreamStop>(bytes, limit);
}
inline std::size_t glyphRun(const std::uint8_t* bytes, std::size_t limit) {
    return plainRun<isPlainGlyphByte, anyBelow32>(bytes, limit);
}

}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {

// Bit i set where byte i of the sixteen stops the run.
inline unsigned glyphStops(__m128i v) {
    const __m128i below32 = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(31)), v);
    return static_cast<unsigned>(_mm_movemask_epi8(below32));
}
inline unsigned streamStops(__m128i v) {
    const __m128i fromTab = _mm_sub_epi8(v, _mm_set1_epi8(9));
    const __m128i tabToReturn = _mm_cmpeq_epi8(_mm_min_epu8(fromTab, _mm_set1_epi8(4)), fromTab);
    const __m128i zero = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(tabToReturn, zero)));
}

inline __m128i load16(const std::uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Blocks of sixteen are read while that many bytes are there to read (available), also when
// the run may not go that far (limit): the bytes from limit on count as stops. Fewer than
// sixteen left are scanned eight and one at a time. When to is given, every block read is
// copied there as it is.
template <unsigned (*Stops)(__m128i), std::size_t (*Rest)(const std::uint8_t*, std::size_t)>
[[gnu::always_inline]] inline std::size_t plainRun(char* to, const std::uint8_t* bytes, std::size_t limit,
                     std::size_t available) {
    std::size_t n = 0;
    for (; n + 16 <= available; n += 16) {
        const __m128i v = load16(bytes + n);
        if (to != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n), v);
        unsigned stops = Stops(v);
        if (limit - n < 16) stops |= ~0u << (limit - n);
        if (stops != 0) return n + static_cast<std::size_t>(__builtin_ctz(stops));
    }
    const std::size_t rest = Rest(bytes + n, limit - n);
    if (to != nullptr)
        for (std::size_t i = n; i < n + rest; ++i) to[i] = static_cast<char>(bytes[i]);
    return n + rest;
}

inline std::size_t plainStreamRun(const std::uint8_t* bytes, std::size_t limit,
                                  std::size_t available) {
    return plainRun<streamStops, portable::plainStreamRun>(nullptr, bytes, limit, available);
}
inline std::size_t glyphRun(const std::uint8_t* bytes, std::size_t limit, std::size_t available) {
    return plainRun<glyphStops, portable::glyphRun>(nullptr, bytes, limit, available);
}
// Copies the run of plain stream bytes from the front of bytes to to, and returns its length.
// Up to fifteen bytes past the run may be written: to must have room for limit + 15 bytes.
inline std::size_t copyPlainStreamRun(char* to, const std::uint8_t* bytes, std::size_t limit,
                                      std::size_t available) {
    return plainRun<streamStops, portable::plainStreamRun>(to, bytes, limit, available);
}

}  // namespace sse2
#endif

namespace portable {

inline std::size_t plainStreamRun(const std::uint8_t* bytes, std::size_t limit, std::size_t) {
    return plainStreamRun(bytes, limit);
}
inline std::size_t glyphRun(const std::uint8_t* bytes, std::size_t limit, std::size_t) {
    return glyphRun(bytes, limit);
}
inline std::size_t copyPlainStreamRun(char* to, const std::uint8_t* bytes, std::size_t limit,
                                      std::size_t) {
    const std::size_t n = plainStreamRun(bytes, limit);
    std::memcpy(to, bytes, n);
    return n;
}

}  // namespace portable

// The scanners the print path uses: SSE2 where the machine has it.
#if defined(__SSE2__)
using sse2::copyPlainStreamRun;
using sse2::glyphRun;
using sse2::plainStreamRun;
#else
using portable::copyPlainStreamRun;
using portable::glyphRun;
using portable::plainStreamRun;
#endif

}  // namespace console
