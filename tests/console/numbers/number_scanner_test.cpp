/*
 * Checks how text becomes a number: what the scanner accepts, where it stops, and which error it
 * reports. Most tests run tables of texts through the checked form, which returns an error number
 * next to the result, while one covers the form that throws. A sweep over awkward texts and start
 * positions then checks the rules that hold for each successful scan, and the last test compares
 * the rounding to 16 bits with a reference.
 */
#include "console/numbers/number_scanner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/run_time_error.hpp"
#include "console/text.hpp"

namespace console {
namespace {

using namespace std::string_literals;

std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }

// Start positions count from 1, so this scans from the first character.
ScanOutcome scanDouble(std::string_view text) {
    return scanNumberChecked(text, 1, NumberTarget::Double);
}

struct ValueCase {
    std::string_view text;
    double expected;  // compared bit for bit, so +0 and -0 differ
};

// Malformed text is no error: the scan keeps the longest usable start, so "1E+" is 1 and "abc" is
// 0. Spaces and carriage returns between digits are skipped. A written "-0" gives +0, but
// "-1E-400", which underflows, keeps its sign.
TEST(NumberScanner, DecimalGrammar) {
    const ValueCase cases[] = {
        {"", 0},        {"abc", 0},        {"+", 0},       {"-", 0},      {".", 0},
        {" \t42", 42},  {"4 2", 42},       {"- 7", -7},    {"--7", 0},    {"1.2.3", 1.2},
        {".5", 0.5},    {"5.", 5},         {"1E3", 1000},  {"1d3", 1000}, {"25E-1", 2.5},
        {"2E", 2},      {"1E+", 1},        {"1+5", 1},     {"E5", 0},     {"-E5", 0},
        {"1e5e3", 1e5}, {"1E+-5", 1},      {"1 E 5", 1e5}, {"1\r2", 12},  {"+-1", 0},
        {"1..2", 1},    {"-0", 0},         {"-0.000", 0},  {"1E-400", 0}, {"-1E-400", -0.0},
        {"0.1", 0.1},   {"-2.5D+2", -250},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const ScanOutcome outcome = scanDouble(c.text);
        ASSERT_EQ(outcome.error, 0);
        EXPECT_EQ(bitsOf(outcome.result.value), bitsOf(c.expected));
    }
}

TEST(NumberScanner, DroppedDigitsStillCountForTheMagnitude) {
    // The expected texts hold the first 18 significant digits and move the rest into the exponent:
    // 22 digits become 18 with E4. Leading zeros do not use up any of the 18, as the E-21 case
    // below shows.
    EXPECT_EQ(scanDouble("1234567890123456789012").result.value,
              scanDouble("123456789012345678E4").result.value);
    EXPECT_EQ(scanDouble("12345678901234567899.5").result.value,
              scanDouble("123456789012345678E2").result.value);
    EXPECT_EQ(scanDouble("0.000123456789012345678999").result.value,
              scanDouble("123456789012345678E-21").result.value);
    // Only 255 characters take part in one number.
    EXPECT_EQ(scanDouble(std::string(300, '1')).result.value,
              scanDouble(std::string(255, '1')).result.value);
    // One digit fewer gives a value about ten times smaller, so the 255th character must still
    // count.
    EXPECT_NE(scanDouble(std::string(255, '1')).result.value,
              scanDouble(std::string(254, '1')).result.value);
}

// A bare & means octal, as &O does. Without a sign or suffix, a value that fits 16 bits is read as
// a signed 16-bit number, so &HFFFF is -1, and a larger one as signed 32-bit. A trailing & or a
// minus sign prevents the 16-bit wrap: &HFFFF& is 65535 and &H-FFFF is -65535. In hex, E is a
// digit, so &H1E5 is 256 + 224 + 5 = 485. Unlike in decimal, a space ends the digits.
TEST(NumberScanner, PrefixedNumbers) {
    const ValueCase cases[] = {
        {"&HFF", 255},       {"&hff", 255},
        {"&O17", 15},        {"&o17", 15},
        {"&17", 15},         {"&8", 0},
        {"&H", 0},           {"&H 10", 0},
        {"&HFFFF", -1},      {"&HFFFF&", 65535},
        {"&H8000", -32768},  {"&H10000", 65536},
        {"&HFFFFFFFF", -1},  {"&H80000000", -2147483648.0},
        {"&H-10", -16},      {"&H-1", -1},
        {"&H-FFFF", -65535}, {"&H1E5", 485},
        {"&O177777", -1},    {"&-10", -8},
        {"  &H+7F", 127},    {"&HFFFF%", -1},
        {"&H7FFF%", 32767},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const ScanOutcome outcome = scanDouble(c.text);
        ASSERT_EQ(outcome.error, 0);
        EXPECT_EQ(bitsOf(outcome.result.value), bitsOf(c.expected));
    }
}

struct SuffixCase {
    std::string_view text;
    int error;
    double value;  // when error is 0
};

// Error 13 means the number does not suit its suffix, and 6 that it is too large for a double. The
// suffix is judged first, so 1E400% gives 13. An exponent rules out % even for 1E2, whose value
// would fit. Unsuffixed hex digits beyond 32 bits are lost from the top, but with % they give an
// error.
TEST(NumberScanner, TypeSuffixes) {
    const SuffixCase cases[] = {
        {"12%", 0, 12},
        {"12 %", 0, 12},
        {"-32768%", 0, -32768},
        {"32767%", 0, 32767},
        {"32768%", 13, 0},
        {"1.5%", 13, 0},
        {"1E2%", 13, 0},
        {"40000%", 13, 0},
        {"%", 13, 0},
        {"-%", 13, 0},
        {"&H%", 13, 0},
        {"&H10000%", 13, 0},
        {"&H-8000%", 0, -32768},
        {"&H-8001%", 13, 0},
        {"1.5#", 0, 1.5},
        {"1.5!", 0, 1.5},
        {"70000&", 0, 70000},
        {"2147483647&", 0, 2147483647},
        {"-2147483648&", 0, -2147483648.0},
        {"2147483648&", 13, 0},
        {"1.5&", 13, 0},
        {"3000000000&", 13, 0},
        {"&HFFFFFFFF&", 13, 0},
        {"&H7FFFFFFF&", 0, 2147483647},
        {"&H123456789", 0, 0x23456789},
        {"&H123456789%", 13, 0},
        {"1E400", 6, 0},
        {"1E400%", 13, 0},
        {"1E400!", 6, 0},
        {"1E32767", 6, 0},
        {"&HFFFF &", 0, -1},
    };
    for (const SuffixCase& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const ScanOutcome outcome = scanDouble(c.text);
        EXPECT_EQ(outcome.error, c.error);
        // The value column is just a filler in rows that expect an error.
        if (c.error == 0) {
            EXPECT_EQ(outcome.result.value, c.value);
        }
    }
}

// The terminator is the character that stopped the scan, and next is the position after it. At the
// end of the text the terminator is 0 and next is the length plus 2, so "12" gives 4. A real NUL
// also gives 0, and only next tells them apart: for "5" followed by NUL it is 3, not 4. Starts
// outside the text are clamped to its first position or to one past its end.
TEST(NumberScanner, TerminatorAndNextPosition) {
    const struct {
        // An owning string, because some rows contain a NUL that a plain literal would end at.
        std::string text;
        std::size_t start;
        double value;
        std::uint8_t terminator;
        std::size_t next;
    } cases[] = {
        {"12", 1, 12, 0, 4},
        {"", 1, 0, 0, 2},
        {"12,34", 1, 12, ',', 4},
        {"12 , 34", 1, 12, ',', 5},
        {"12,34", 4, 34, 0, 7},
        {"12,34", 0, 12, ',', 4},
        {"12", 5, 0, 0, 4},
        {"12 \t\n", 1, 12, 0, 7},
        {"5\r", 1, 5, 0, 4},
        {"&H5\r", 1, 5, '\r', 5},
        {"&HFF&x", 1, 255, 'x', 7},
        {"1%%", 1, 1, '%', 4},
        {"\0"
         "5"s,
         1, 0, 0, 2},
        {"5\0"s, 1, 5, 0, 3},
        {"42abc", 1, 42, 'a', 4},
        {"1.5 x", 1, 1.5, 'x', 6},
        {"\xFF", 1, 0, 0xFF, 2},
        {"&H 10", 1, 0, '1', 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " from " + std::to_string(c.start));
        const ScanOutcome outcome = scanNumberChecked(c.text, c.start, NumberTarget::Double);
        ASSERT_EQ(outcome.error, 0);
        EXPECT_EQ(outcome.result.value, c.value);
        EXPECT_EQ(outcome.result.terminator, c.terminator);
        EXPECT_EQ(outcome.result.next, c.next);
    }
}

// Rounding comes before the range check, with halves going to even: 32767.5 becomes 32768 and
// overflows, while -32768.5 becomes -32768 and fits. A % suffix is checked against the unrounded
// number, so 32767.5% is a type mismatch.
TEST(NumberScanner, IntegerTargetRoundsToSixteenBits) {
    const struct {
        std::string_view text;
        int error;
        std::int16_t integer;
    } cases[] = {
        {"23", 0, 23},
        {"2.5", 0, 2},
        {"3.5", 0, 4},
        {"-2.5", 0, -2},
        {"32767.4", 0, 32767},
        {"32767.5", 6, 0},
        {"-32768.5", 0, -32768},
        {"-32769", 6, 0},
        {"&HFFFF", 0, -1},
        {"&HFFFF&", 6, 0},
        {"65535", 6, 0},
        {"1E4", 0, 10000},
        {"", 0, 0},
        {"32767.5%", 13, 0},
        {"1E400", 6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const ScanOutcome outcome = scanNumberChecked(c.text, 1, NumberTarget::Integer);
        EXPECT_EQ(outcome.error, c.error);
        // Compared for failing rows too, so the integer must be 0 after an error.
        EXPECT_EQ(outcome.result.integer, c.integer);
    }
}

TEST(NumberScanner, ThrowingFormRaisesWithTheCallersAddress) {
    const std::source_location here = std::source_location::current();
    try {
        // Passing the location explicitly lets the handler compute the same address; the call's
        // own line would differ from it.
        scanNumber("1.5%", 1, NumberTarget::Integer, here);
        FAIL() << "no error raised";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, ERROR_TYPE_MISMATCH);
        EXPECT_EQ(error.address, errorAddress(here));
    }
    const ScanResult result = scanNumber(" 80 ", 1, NumberTarget::Integer);
    EXPECT_EQ(result.integer, 80);
    EXPECT_EQ(result.terminator, 0);
}

TEST(NumberScanner, AnyStartInAnyTextGivesAResultOrANumberedError) {
    std::string bytes;
    for (int code = 0; code < 256; ++code) bytes += static_cast<char>(code);
    const std::string texts[] = {
        bytes,
        "&H-FFFF&%1E-5 .5e+7 # &o777!" + bytes,
        std::string(MAX_TEXT_LENGTH, '9'),
        std::string(MAX_TEXT_LENGTH - 1, ' ') + "&",
        std::string(MAX_TEXT_LENGTH, '.'),
    };
    for (const std::string& text : texts) {
        // Runs past both ends of the valid positions, from 0 to three beyond the length. The two
        // short texts are tried at each start, the long ones in strides of 997 after the first
        // 600.
        for (std::size_t start = 0; start <= text.size() + 3; start += (start < 600 ? 1 : 997)) {
            for (const NumberTarget target : {NumberTarget::Double, NumberTarget::Integer}) {
                const ScanOutcome outcome = scanNumberChecked(text, start, target);
                ASSERT_TRUE(outcome.error == 0 || outcome.error == 6 || outcome.error == 13);
                if (outcome.error != 0) continue;
                const ScanResult& r = outcome.result;
                // The position where scanning really begins, after clamping. The terminator cannot
                // come before it, so next is at least one more.
                const std::size_t first =
                    std::min(std::max<std::size_t>(start, 1), text.size() + 1);
                ASSERT_GE(r.next, first + 1);
                ASSERT_LE(r.next, text.size() + 2);
                // next counts from 1 and lies one past the terminator, so the terminator's index
                // from 0 is next - 2. In "12,34" next is 4 and text[2] is the comma. The
                // assertions above keep the subtraction from wrapping.
                const std::uint8_t atTerminator =
                    r.next - 2 < text.size() ? static_cast<std::uint8_t>(text[r.next - 2]) : 0;
                ASSERT_EQ(r.terminator, atTerminator);
            }
        }
    }
}

// The nearest integer with halves to even, against the library's rounding: every half and
// its neighbours over the whole range, its ends, and random values between.
TEST(NearestInt16, HalvesGoToEvenAndTheRangeEndsHold) {
    const auto reference = [](double value) -> std::optional<std::int16_t> {
        // Written as a negated range so that NaN, which fails both comparisons, has no result. The
        // lower end is included because -32768.5 rounds to the even -32768; 32767.5 would round to
        // 32768.
        if (!(value >= -32768.5 && value < 32767.5)) return std::nullopt;
        double rounded = std::round(value);
        // std::round sends halves away from zero, so ties are redone at half size: 2.5 becomes
        // 1.25, rounds to 1 and doubles to 2, while 3.5 becomes 1.75, then 2, then 4.
        if (std::fabs(value - std::trunc(value)) == 0.5) rounded = 2.0 * std::round(value / 2.0);
        return static_cast<std::int16_t>(rounded);
    };
    // 0.49999999999999994 is the double just below one half; adding 0.5 and truncating would
    // wrongly make it 1.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.49999999999999994,
                                  -0.49999999999999994,
                                  32767.499999999996,
                                  -32768.5,
                                  32767.5,
                                  -32768.500000000004,
                                  std::nan(""),
                                  HUGE_VAL,
                                  -HUGE_VAL,
                                  DBL_MIN,
                                  -DBL_MIN};
    // Starts and ends one whole number outside the 16-bit range, so both limits are crossed.
    for (int whole = -32769; whole <= 32768; ++whole) {
        const double half = whole + 0.5;
        values.insert(values.end(), {half, std::nextafter(half, -HUGE_VAL),
                                     std::nextafter(half, HUGE_VAL), static_cast<double>(whole)});
    }
    std::mt19937_64 random(5);
    for (int i = 0; i < 100000; ++i)
        values.push_back(std::uniform_real_distribution<double>(-33000.0, 33000.0)(random));
    // Two empty results compare equal, so values out of range must be refused by both sides.
    for (const double value : values)
        ASSERT_EQ(nearestInt16(value), reference(value)) << std::hexfloat << value;
}

}  // namespace
}  // namespace console
