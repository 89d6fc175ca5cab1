// Prompted input: a prompt, the line editor, and one field read from the finished line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console.hpp"
#include "console/text.hpp"

namespace console {

// Characters typed ahead that are placed into the edit line together, at most.
inline constexpr std::size_t TYPE_AHEAD_GROUP = 16;

// Both ask again until a line yields an accepted field; the break keys and the end of
// redirected input end the program from inside them.
Text inputText(Console& c, std::string_view prompt);
std::int16_t inputInteger(Console& c, std::string_view prompt);
// One edited line at the cursor, without a prompt: what both read their field from.
Text editLine(Console& c);

}  // namespace console
