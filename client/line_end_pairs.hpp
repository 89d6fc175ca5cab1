// A received CR LF pair as one line end, for a session that speaks CR LF (-C) and for the
// telnet layer's text, whose line end is CR LF too: the LF right after a CR is dropped before
// printing, also when the pair is split across two receives. A CR alone and a LF alone still
// end a line, each as it does without the option. Only the printing sees this: the log keeps
// every received byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace client {

struct LineEndPairs {
    bool afterCr = false;  // the last received byte was a CR: a LF that comes next is dropped
};

// Hands the received bytes to print(from, count, readable) in runs, leaving out each LF that
// follows a CR. readable (at least count): how many bytes from bytes on may be read; each run
// is given what remains readable from its start.
template <class Print>
void pairLineEnds(LineEndPairs& pairs, const std::uint8_t* bytes, std::size_t count,
                  std::size_t readable, Print&& print) {
    if (count == 0) return;
    std::size_t start = pairs.afterCr && bytes[0] == '\n' ? 1 : 0;
    pairs.afterCr = bytes[count - 1] == '\r';
    for (std::size_t at = start; at < count;) {
        const void* found = std::memchr(bytes + at, '\r', count - at);
        if (found == nullptr) break;
        const auto cr = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
        at = cr + 1;
        if (at < count && bytes[at] == '\n') {
            print(bytes + start, at - start, readable - start);
            start = ++at;
        }
    }
    if (start < count) print(bytes + start, count - start, readable - start);
}

}  // namespace client
