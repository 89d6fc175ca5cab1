// Stream mode: printed bytes turned into the byte stream of standard output by the stream
// table (CR and LF become CR LF, NUL disappears, a tab moves to the next multiple of eight,
// everything else as it came), with a line end inserted where the room rule asks for one.
// Writes into the stream's buffer only; the console's output gathering writes it out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/stream/stream_state.hpp"

namespace console {

// Bytes gathered before a write: measured against 64 KiB, 256 KiB moves a stream into a pipe
// faster (with the pipe's buffer grown to match) and costs nothing on a file.
inline constexpr std::size_t FLUSH_THRESHOLD = 256 * 1024;

// Received bytes are held and encoded up to this many at a time: a relay pass brings at most
// 200, and the encoder's fixed cost per call is that of some hundred bytes.
inline constexpr std::size_t HELD_SIZE = 4096;
// The size of the held buffer that stream mode makes at its start.
std::size_t heldBufferSize();
// Received bytes as items, as streamItems encodes them, but taken into the held bytes and
// encoded once they fill the held buffer or the stream is used otherwise (settleStream).
// Without a held buffer, and for more bytes than it takes, they are encoded at once.
void holdItems(StreamOutput& stream, unsigned width, const std::uint8_t* bytes, std::size_t count,
               std::size_t readable);
void encodeHeld(StreamOutput& stream);
// Encodes the held bytes: before the stream's column or bytes are read or added to.
inline void settleStream(StreamOutput& stream) {
    if (stream.heldCount != 0) encodeHeld(stream);
}

// One byte by the stream table, no room rule.
void streamByte(StreamOutput& stream, std::uint8_t b);
// The bytes of one item, its room rule already applied: the stream table for each, no line
// end among them.
void streamText(StreamOutput& stream, const std::uint8_t* bytes, std::size_t count);
// Received bytes, each an item of its own on lines of width columns: a line end before every
// byte that finds the line full. readable (at least count): how many bytes from bytes on may
// be read; with SHORT_RUN more there, the runs are copied straight from where they lie.
void streamItems(StreamOutput& stream, unsigned width, const std::uint8_t* bytes, std::size_t count,
                 std::size_t readable);
// The same as built for every x86-64: streamItems uses the AVX2 scans where the machine has
// them, and the tests hold the two against each other.
void streamItemsWithoutAvx2(StreamOutput& stream, unsigned width, const std::uint8_t* bytes,
                            std::size_t count, std::size_t readable);

}  // namespace console
