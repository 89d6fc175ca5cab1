/*
 * Cuts, searches, joins and compares byte texts, and turns them into numbers and back. Functions
 * with limits check their arguments first and only then build the result, through makeText or
 * allocating, so a bad count and a lack of memory both surface as numbered errors carrying the
 * caller's where. No state is kept between calls.
 */
#include "console/text_operations.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "console/numbers/number_scanner.hpp"
#include "console/run_time_error.hpp"

namespace console {
namespace {

constexpr int MAX_COUNT = 32767;  // counts and positions are 16-bit values

void requireRange(int value, int low, int high, const std::source_location& where) {
    if (value < low || value > high) throwRunTimeError(ERROR_ILLEGAL_FUNCTION_CALL, where);
}

// A new text from bytes; running out of memory is "Out of string space".
Text makeText(std::string_view bytes, const std::source_location& where) {
    return allocating(
        ERROR_OUT_OF_STRING_SPACE, [bytes] { return Text(bytes); }, where);
}

// Cutting a view copies nothing, so the one allocation is the guarded one in makeText.
std::string_view bytesOf(const Text& text) { return text; }

}  // namespace

double parseNumber(const Text& text, const std::source_location& where) {
    return scanNumber(text, 1, NumberTarget::Double, where).value;
}

std::int16_t roundToInt16(double value, const std::source_location& where) {
    const std::optional<std::int16_t> rounded = nearestInt16(value);
    if (!rounded) throwRunTimeError(ERROR_OVERFLOW, where);
    return *rounded;
}

void raiseIllegalCode(const std::source_location& where) {
    throwRunTimeError(ERROR_ILLEGAL_FUNCTION_CALL, where);
}

int textLength(const Text& text) { return static_cast<int>(text.size()); }

int findText(const Text& text, const Text& pattern) {
    // find reports an empty pattern at index 0 even in an empty text, which would come out as
    // position 1.
    if (text.empty()) return 0;
    const std::size_t found = text.find(pattern);
    return found == Text::npos ? 0 : static_cast<int>(found) + 1;
}

Text leftText(const Text& text, int count, const std::source_location& where) {
    requireRange(count, 0, MAX_COUNT, where);
    // substr stops at the end by itself: count 5 on "abc" gives all 3 bytes.
    return makeText(bytesOf(text).substr(0, static_cast<std::size_t>(count)), where);
}

Text rightText(const Text& text, int count, const std::source_location& where) {
    requireRange(count, 0, MAX_COUNT, where);
    // Without the min, the subtraction below would wrap: for "abc" and count 5, kept is 3 and the
    // cut starts at 0.
    const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(count));
    return makeText(bytesOf(text).substr(text.size() - kept), where);
}

Text midText(const Text& text, int start, int length, const std::source_location& where) {
    requireRange(start, 1, MAX_COUNT, where);
    requireRange(length, 0, MAX_COUNT, where);
    const auto first = static_cast<std::size_t>(start - 1);
    // substr throws std::out_of_range for a start past the end, so such a start is answered here.
    if (first >= text.size()) return Text();
    return makeText(bytesOf(text).substr(first, static_cast<std::size_t>(length)), where);
}

Text joinText(const Text& first, const Text& second, const std::source_location& where) {
    if (first.size() + second.size() > MAX_TEXT_LENGTH)
        throwRunTimeError(ERROR_ILLEGAL_FUNCTION_CALL, where);
    return allocating(
        ERROR_OUT_OF_STRING_SPACE,
        [&] {
            Text joined;
            joined.reserve(first.size() + second.size());
            joined.append(first).append(second);
            return joined;
        },
        where);
}

std::strong_ordering compareText(const Text& first, const Text& second) {
    // char may be signed, and byte 0x80 would then sort before "A".
    const auto unsignedByte = [](char ch) { return static_cast<std::uint8_t>(ch); };
    return std::lexicographical_compare_three_way(
        first.begin(), first.end(), second.begin(), second.end(),
        [&](char a, char b) { return unsignedByte(a) <=> unsignedByte(b); });
}

Text int16Text(std::int16_t value, const std::source_location& where) {
    // The conversion is modulo 65536: -2 becomes 0xFFFE, stored as FE, FF.
    const auto pattern = static_cast<std::uint16_t>(value);
    const char bytes[2] = {static_cast<char>(pattern & 0xFF), static_cast<char>(pattern >> 8)};
    // The length is given because either byte may be 0.
    return makeText(std::string_view(bytes, 2), where);
}

}  // namespace console
