// The 64-bit-significand arithmetic behind the decimal number scan. It is written out in
// integers so that a scanned number has the same bits on every platform, whatever the
// compiler's long double is.
#pragma once

#include <cstdint>
#include <span>

namespace console {

// significand * 2^exponent. A non-zero significand is normalised: its top bit is set. The
// exponent is a plain int; the scaling never leaves a 15-bit exponent range, so no step of
// it overflows or underflows.
struct ExtendedFloat {
    std::uint64_t significand = 0;
    int exponent = 0;
};

// One entry of the power-of-ten table: 10^decimalExponent rounded to a 64-bit significand.
struct PowerOfTen {
    int decimalExponent = 0;
    std::uint64_t significand = 0;
    int binaryExponent = 0;
};

// The decimal exponents the scaling accepts; the scanner limits its exponent to these.
inline constexpr int MIN_DECIMAL_EXPONENT = -346;
inline constexpr int MAX_DECIMAL_EXPONENT = 314;

// The exact value of an integer.
ExtendedFloat extendedOf(std::uint64_t value);

// a * b rounded to a 64-bit significand, to nearest with ties to even.
ExtendedFloat multiplyRounded(ExtendedFloat a, ExtendedFloat b);

// x * 10^e by one multiplication per non-zero octal digit of |e|, units first, each product
// rounded. e is limited to MIN_DECIMAL_EXPONENT..MAX_DECIMAL_EXPONENT.
ExtendedFloat scaleByPowerOfTen(ExtendedFloat x, int e);

// True when x is at least 2^1024 - 2^970, the midpoint between the largest double and 2^1024:
// such an x has no double.
bool exceedsDoubleRange(ExtendedFloat x);

// x rounded to a double, to nearest with ties to even, subnormal or zero below the normal
// range. x must not exceed the double range.
double roundToDouble(ExtendedFloat x);

// The 38 table entries: 10^1..10^7, 10^8..10^56 in steps of 8, 10^64..10^320 in steps of 64,
// then the same with negative exponents.
std::span<const PowerOfTen> powerTable();

}  // namespace console
