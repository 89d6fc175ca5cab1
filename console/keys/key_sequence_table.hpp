// The key decoder's table of control sequences, for the decoder and the test of the table
// itself; the rest of the console decodes keys through decodeFront only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/keys/key_decoder.hpp"

namespace console {

// One entry of the sequence table: the bytes a terminal sends and the PC key number.
struct KeySequence {
    std::array<char, 8> text{};
    std::uint8_t size = 0;
    std::uint8_t keyNumber = DROPPED;
    constexpr std::string_view bytes() const { return {text.data(), size}; }
};

// Every sequence the decoder knows, plain forms and the generated modifier forms. No entry
// is a prefix of another.
std::span<const KeySequence> keySequences();

}  // namespace console
