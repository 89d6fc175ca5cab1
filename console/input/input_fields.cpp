/*
 * Cuts one field out of a finished edit line and reports the byte that stopped it, so
 * promptForField can accept the line on 0 and ask again otherwise.
 */
#include "console/input/input_fields.hpp"

#include "console/numbers/number_scanner.hpp"

namespace console {
namespace {

constexpr char QUOTE = '"';
constexpr char FIELD_SEPARATOR = ',';

std::size_t skipSpaces(std::string_view line, std::size_t index) {
    while (index < line.size() && line[index] == ' ') ++index;
    return index;
}

std::uint8_t byteOrEnd(std::string_view line, std::size_t index) {
    // 0 is free to mean the end because an edit line never holds that byte.
    return index < line.size() ? static_cast<std::uint8_t>(line[index]) : 0;
}

}  // namespace

TextField readTextField(std::string_view line) {
    TextField field;
    const std::size_t start = skipSpaces(line, 0);
    if (start < line.size() && line[start] == QUOTE) {
        const std::size_t close = line.find(QUOTE, start + 1);
        if (close == std::string_view::npos) {  // no closing quote: the field runs to the end
            // The terminator stays 0, so the line is accepted with its commas and trailing spaces.
            field.text.assign(line.substr(start + 1));
            return field;
        }
        field.text.assign(line.substr(start + 1, close - start - 1));
        field.terminator = byteOrEnd(line, skipSpaces(line, close + 1));
        return field;
    }
    std::size_t end = line.find(FIELD_SEPARATOR, start);
    if (end == std::string_view::npos) end = line.size();
    field.terminator = byteOrEnd(line, end);
    // For " ab ,c" start is 1 and end 4; last drops to 3, giving "ab" with a comma as terminator.
    std::size_t last = end;
    while (last > start && line[last - 1] == ' ') --last;
    field.text.assign(line.substr(start, last - start));
    return field;
}

IntegerField readIntegerField(std::string_view line) {
    // A scan error passes through to promptForField, which shows it and asks again.
    const ScanResult scan = scanNumber(line, 1, NumberTarget::Integer);
    return IntegerField{scan.integer, scan.terminator};
}

}  // namespace console
