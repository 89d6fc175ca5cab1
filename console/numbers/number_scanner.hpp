// The number scanner: reads one decimal or prefixed (&H, &O, &) number from a text, the way
// the integer field of prompted input and the numeric text conversion read numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>

namespace console {

inline constexpr int SIGNIFICANT_DIGITS = 18;    // decimal digits that count; later ones drop
inline constexpr std::size_t SCAN_WINDOW = 255;  // characters that take part in one number

enum class NumberTarget { Double, Integer };

struct ScanResult {
    double value = 0;             // the number's value (also for target integer)
    std::int16_t integer = 0;     // target integer: value rounded to 16 bits; else 0
    std::uint8_t terminator = 0;  // first byte after the number and blanks; 0 at the end
    // 1-based position after the terminator. The end of the text counts as a byte 0 at
    // position length + 1, so a number that runs to the end gives length + 2.
    std::size_t next = 0;
};

struct ScanOutcome {
    ScanResult result;
    int error = 0;  // 0, or the run-time error number (6 or 13); then result is empty
};

// Scans from the 1-based position start (0 counts as 1; a start beyond the end sees only
// the end of the text). Never stops the program and never reads outside text.
ScanOutcome scanNumberChecked(std::string_view text, std::size_t start,
                              NumberTarget target) noexcept;

// The same, raising the error through throwRunTimeError with the caller's address.
ScanResult scanNumber(std::string_view text, std::size_t start, NumberTarget target,
                      const std::source_location& where = std::source_location::current());

// value rounded to the nearest integer, ties to even; empty outside -32768..32767 (so for
// -32768.5 <= value < 32767.5 there is a result), and for a NaN.
std::optional<std::int16_t> nearestInt16(double value) noexcept;

}  // namespace console
