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

// The stop finder of stream mode: the stops of a window of count bytes (at most STOP_WINDOW),
// found a word of 64 bytes at a time and handed out in order. The window is read in whole
// words, its last one too: the bytes up to the next multiple of 64 must be readable. (Stops
// are few, one or two in 64 bytes of text or random bytes: taking them from the words costs
// less than listing their places first.)
class StreamStops {
public:
    StreamStops(const std::uint8_t* window, std::size_t count)
        : end_(static_cast<unsigned>(count)),
          last_(count == 0 ? 0 : static_cast<unsigned>((count - 1) / 64)) {
        for (std::size_t w = 0; w * 64 < count; ++w) words_[w] = streamStopWord(window + w * 64);
        if (count % 64 != 0) words_[last_] &= (std::uint64_t{1} << (count % 64)) - 1;
        bits_ = words_[0];
    }
    // The place of the next stop, or the window's length once none is left.
    unsigned next() {
        while (bits_ == 0) {
            if (word_ == last_) return end_;
            bits_ = words_[++word_];
        }
        const auto at = word_ * 64 + static_cast<unsigned>(__builtin_ctzll(bits_));
        bits_ &= bits_ - 1;
        return at;
    }

private:
    std::uint64_t words_[STOP_WINDOW / 64] = {};
    std::uint64_t bits_ = 0;  // the stops of the current word not handed out yet
    unsigned word_ = 0;
    unsigned end_;
    unsigned last_;
};

}  // namespace console
