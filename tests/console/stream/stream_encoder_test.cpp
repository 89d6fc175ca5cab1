// The stream encoder is built twice, with the scans every x86-64 has and with AVX2 where the
// machine has it; both must give the same stream and leave the same column, whatever comes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/stream/stream_encoder.hpp"
#include "console/stream/stream_state.hpp"

namespace {

using Encoder = void (*)(console::StreamOutput&, unsigned, const std::uint8_t*, std::size_t,
                         std::size_t);

struct Encoded {
    std::string bytes;
    int column = 0;
};

// data in passes of 1 to 256 bytes, as the relay gives them, from the given column on.
Encoded encodeAll(Encoder encoder, unsigned width, int column,
                  const std::vector<std::uint8_t>& data, std::uint32_t seed) {
    console::StreamOutput stream;
    stream.on = true;
    stream.column = column;
    std::minstd_rand passes(seed);
    for (std::size_t i = 0; i < data.size();) {
        const std::size_t n = std::min<std::size_t>(1 + passes() % 256, data.size() - i);
        encoder(stream, width, data.data() + i, n, data.size() - i);
        i += n;
    }
    return {std::string(stream.bytes.view()), stream.column};
}

TEST(StreamEncoder, BothBuildsGiveTheSameStream) {
    std::mt19937 random(77);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> data(1 + random() % 4000);
        const unsigned kind = round % 4;  // random bytes, text lines, few stops, many stops
        for (auto& b : data) {
            const auto r = static_cast<unsigned>(random());
            if (kind == 0) b = static_cast<std::uint8_t>(r);
            if (kind == 1) b = r % 50 == 0 ? '\n' : static_cast<std::uint8_t>(32 + r % 95);
            if (kind == 2) b = r % 300 == 0 ? static_cast<std::uint8_t>(r % 14) : 'x';
            if (kind == 3) b = static_cast<std::uint8_t>(r % 16);
        }
        for (const unsigned width : {80u, 40u, 17u}) {
            const int column = 1 + static_cast<int>(random() % (width + 1));
            const auto seed = static_cast<std::uint32_t>(random());
            const Encoded narrow =
                encodeAll(console::streamItemsWithoutAvx2, width, column, data, seed);
            const Encoded chosen = encodeAll(console::streamItems, width, column, data, seed);
            ASSERT_TRUE(narrow.bytes == chosen.bytes)
                << "round " << round << " width " << width << " column " << column;
            ASSERT_EQ(narrow.column, chosen.column) << "round " << round << " width " << width;
        }
    }
}

}  // namespace
