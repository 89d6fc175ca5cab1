// The stream table's stops and the copies of the plain bytes between them, so that stream
// mode takes plain bytes in blocks instead of one by one. Each scan exists twice: sixteen
// bytes at a time with SSE2 (always there on x86-64), and eight bytes at a time in plain C++
// for every other machine. The tests hold streamStopWord and copyShortRun of the two against
// each other and against the one-byte rule below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console/byte_words.hpp"

namespace console {

// Stream mode writes every byte as it is and advances the column by one, except NUL (dropped)
// and 9 to 13 (tab, line feed, 11, 12, carriage return).
constexpr bool isPlainStreamByte(std::uint8_t b) { return b > 13 || (b != 0 && b < 9); }

// The stops are found a window of up to STOP_WINDOW bytes at a time.
inline constexpr std::size_t STOP_WINDOW = 256;

// The longest run that copyShortRun takes: a line.
inline constexpr std::size_t SHORT_RUN = 80;

namespace portable {

// Nonzero when some byte of the word is 0 or lies between 9 and 13.
constexpr std::uint64_t anyStreamStop(std::uint64_t word) {
    return anyZero(word) | between<8, 14>(word);
}

// Words with a hit are searched byte by byte: the order of the bytes in a word does not
// matter, so this holds on machines of either byte order.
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

inline unsigned streamStops(__m128i v) {
    const __m128i zero = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(inRange<9, 4>(v), zero)));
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

// The scans the stream encoder uses, SSE2 where the machine has it:
// - streamStopWord(bytes): the stops of 64 bytes as the bits of one word.
// - copyShortRun(to, bytes, count, available): count bytes, at most SHORT_RUN, copied to to;
//   up to available bytes (at least count) may be read and SHORT_RUN bytes at to written.
// - copyWindow(to, bytes, count): count bytes, at most STOP_WINDOW, copied to to.
#if defined(__SSE2__)
using sse2::copyShortRun;
using sse2::copyWindow;
using sse2::streamStopWord;
#else
using portable::copyShortRun;
using portable::copyWindow;
using portable::streamStopWord;
#endif

// The number of set bits, in plain arithmetic: the machine's own instruction is not there
// on every x86-64, and the library's fallback is a call.
constexpr unsigned bitCount(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// The stop finder of stream mode: the positions of the stops of a window of count bytes (at
// most STOP_WINDOW), in order; returns how many. The window is read in whole words of 64
// bytes, its last one too: the bytes up to the next multiple of 64 must be readable. Four
// positions are written for every word whatever it holds (the ones past its stops are
// overwritten by the next word's), so that the common word with up to four stops costs no
// branch on how many it has (text has one or two in 64 bytes, random bytes one or two, lines
// with tabs and control codes about four): positions must have room for count + 4.
inline std::size_t listStreamStops(const std::uint8_t* window, std::size_t count,
                                   std::uint16_t* positions) {
    const auto lowestBit = [](std::uint64_t bits) {
        return static_cast<unsigned>(__builtin_ctzll(bits));
    };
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

}  // namespace console
