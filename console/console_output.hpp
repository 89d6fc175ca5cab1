// The three print forms, the line end and the byte writer, on the screen or in the stream,
// and the gathering of output into one buffer that is written before every wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.hpp"

namespace console {

inline constexpr std::size_t FLUSH_THRESHOLD = 64 * 1024;  // bytes gathered before a write
inline constexpr std::uint64_t FLUSH_INTERVAL_MS = 10;     // while data keeps arriving

void printText(Console& c, std::string_view text);
void printLine(Console& c, std::string_view text);
void printIntegerLine(Console& c, std::int16_t value);
void endLine(Console& c);
void writeChar(Console& c, std::uint8_t b);
void ensureRoom(Console& c, std::size_t length);
void soundBell(Console& c);  // on the screen; in stream mode nothing

// The number text of a value: sign or blank, digits, one blank (" 35 ", "-1 ").
std::string numberText(std::int16_t value);

// Stop texts (error report, "*Break*", the key-wait texts): to standard output as plain
// bytes; at the terminal shown at the cursor, each CR LF moving the cursor to column 1 of
// the next row without the room rule.
void writeStopText(Console& c, std::string_view text);

// Draws the model's changes and writes everything gathered. Before every wait and at the end.
void flushOutput(Console& c);
// Writes when the gathered output is large or FLUSH_INTERVAL_MS has passed since the last
// write; called once per relay pass.
void flushIfDue(Console& c);

}  // namespace console
