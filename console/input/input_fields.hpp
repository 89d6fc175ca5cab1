// The two fields that prompted input reads from a finished edit line: a text and a signed
// 16-bit integer, each with its terminator (the first byte after the field and the spaces
// behind it; 0 for the end of the line). A line is accepted only when the terminator is 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/text.hpp"

namespace console {

struct TextField {
    Text text;
    std::uint8_t terminator = 0;
};

struct IntegerField {
    std::int16_t value = 0;
    std::uint8_t terminator = 0;
};

// Quoted: everything up to the closing quote, as typed. Unquoted: up to the first comma,
// leading and trailing spaces removed.
TextField readTextField(std::string_view line);

// The number scan with target integer; throws RunTimeError 6 or 13 like the scan does.
IntegerField readIntegerField(std::string_view line);

}  // namespace console
