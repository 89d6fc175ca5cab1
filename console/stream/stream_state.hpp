// Stream mode's state: where standard output is not the terminal it gets a byte stream
// instead of a drawn screen. A part of the console's state record; data only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "console/stream/output_buffer.hpp"

namespace console {

struct StreamOutput {
    bool on = false;     // standard output is not the terminal: the print forms write here
    int column = 1;      // column of the next byte on the stream's line
    OutputBuffer bytes;  // bytes for standard output, not yet written
    // Windows of received bytes encoded step by step before the next is tried as plain text
    // lines again: what came last is what comes next, mostly.
    unsigned linesUntried = 0;
    // Received bytes taken but not encoded yet (stream_encoder.hpp: holdItems): column and
    // bytes are what they are once these are encoded, which every other use of the stream
    // does first (settleStream). The buffer is made when stream mode starts.
    std::unique_ptr<std::uint8_t[]> held;
    std::size_t heldCount = 0;
    unsigned heldWidth = 0;  // the line width they are encoded on
};

}  // namespace console
