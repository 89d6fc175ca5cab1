// Texts of the console: byte strings in code page 437.
#pragma once

#include <cstddef>
#include <string>

namespace console {

// Any byte value may occur, 0 included; positions count from 1. std::string keeps texts of up
// to 15 bytes inside the object, so short texts (a key string, a one-byte text) cost no
// allocation.
using Text = std::string;

inline constexpr std::size_t MAX_TEXT_LENGTH = 32767;

}  // namespace console
