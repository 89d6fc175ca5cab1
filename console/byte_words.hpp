// Byte tests over a whole machine word at a time, the tools of the print paths' scans: eight
// bytes in plain C++ for every machine, sixteen with SSE2 (always there on x86-64).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace console {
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

}  // namespace sse2
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Whether the machine has AVX2, asked once: scans built a second time for it are chosen by it
// (GCC on x86-64 only).
inline bool machineHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

}  // namespace console
