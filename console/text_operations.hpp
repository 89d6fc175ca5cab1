// The text and number operations the terminal client applies to typed texts, key strings and
// single bytes. None of them prints or reads; a failure raises a numbered run-time error
// (throwRunTimeError) with the caller's address, before any result and without changing
// anything. Counts and positions are 16-bit values: any other value raises error 5.
#pragma once

#include <compare>
#include <cstdint>
#include <source_location>

#include "console/text.hpp"

namespace console {

// The value of the number at the start of text (scanNumber from position 1, target double);
// whatever follows the number is ignored. Errors 6 and 13.
double parseNumber(const Text& text,
                   const std::source_location& where = std::source_location::current());

// value rounded to the nearest integer, ties to even. Error 6 outside -32768..32767.
std::int16_t roundToInt16(double value,
                          const std::source_location& where = std::source_location::current());

// The text of the one byte code (0..255); error 5 for any other code. Inline and without an
// allocation, since a one-byte text lives inside the text object.
[[noreturn]] void raiseIllegalCode(const std::source_location& where);
inline Text charFromCode(int code,
                         const std::source_location& where = std::source_location::current()) {
    if (code < 0 || code > 255) raiseIllegalCode(where);
    return Text(1, static_cast<char>(code));
}

int textLength(const Text& text);

// Position of the first occurrence of pattern, 0 when there is none. An empty pattern is
// found at position 1 of a non-empty text and nowhere in the empty text.
int findText(const Text& text, const Text& pattern);

// The first, respectively last, count bytes (all of them when count reaches the length).
Text leftText(const Text& text, int count,
              const std::source_location& where = std::source_location::current());
Text rightText(const Text& text, int count,
               const std::source_location& where = std::source_location::current());

// At most length bytes from the 1-based position start on; empty beyond the end.
Text midText(const Text& text, int start, int length = 32767,
             const std::source_location& where = std::source_location::current());

// first followed by second; error 5 when that would exceed MAX_TEXT_LENGTH.
Text joinText(const Text& first, const Text& second,
              const std::source_location& where = std::source_location::current());

// Byte values compared as unsigned; a text that begins the other is the lesser one.
std::strong_ordering compareText(const Text& first, const Text& second);

// The low byte of the 16-bit pattern, then the high byte: 256 gives the bytes 0, 1.
Text int16Text(std::int16_t value,
               const std::source_location& where = std::source_location::current());

}  // namespace console
