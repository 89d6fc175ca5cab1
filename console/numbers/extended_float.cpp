#include "console/numbers/extended_float.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>

namespace console {
namespace {

static_assert(std::numeric_limits<double>::is_iec559, "numbers are IEEE 754 doubles");

constexpr std::array<PowerOfTen, 38> POWERS_OF_TEN{{
#include "console/numbers/power_table.inc"
}};

constexpr int OCTAL_DIGITS = 3;                      // |e| <= 346 is at most three octal digits
constexpr int TABLE_ROW[OCTAL_DIGITS] = {0, 7, 14};  // first entry of each octal place
constexpr int NEGATIVE_OFFSET = 19;                  // entries of the negative exponents follow

constexpr int tableIndex(int e, int place, int digit) {
    return (e < 0 ? NEGATIVE_OFFSET : 0) + TABLE_ROW[place] + digit - 1;
}

// The generated table must hold 10^(digit * 8^place) where the scaling looks for it.
constexpr bool tableFitsItsLookup() {
    for (int e = -346; e <= 314; ++e) {
        for (int place = 0, magnitude = e < 0 ? -e : e, scale = 1; place < OCTAL_DIGITS;
             ++place, magnitude /= 8, scale *= 8) {
            const int digit = magnitude % 8;
            if (digit == 0) continue;
            const PowerOfTen& entry = POWERS_OF_TEN[tableIndex(e, place, digit)];
            if (entry.decimalExponent != (e < 0 ? -1 : 1) * digit * scale) return false;
            if ((entry.significand >> 63) == 0) return false;
        }
    }
    return true;
}
static_assert(tableFitsItsLookup());

struct Product {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// The full 128-bit product from 32-bit halves, so no compiler extension is needed.
Product multiplyWide(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
    const std::uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const std::uint64_t lowLow = aLow * bLow;
    const std::uint64_t highLow = aHigh * bLow;
    const std::uint64_t lowHigh = aLow * bHigh;
    const std::uint64_t highHigh = aHigh * bHigh;
    const std::uint64_t middle = (lowLow >> 32) + (highLow & 0xFFFFFFFFu) + (lowHigh & 0xFFFFFFFFu);
    return {highHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32),
            (middle << 32) | (lowLow & 0xFFFFFFFFu)};
}

// value / 2^shift rounded to nearest, ties to even; the result may be 2^(64 - shift).
std::uint64_t shiftRounded(std::uint64_t value, int shift) {
    if (shift <= 0) return value;
    if (shift > 64) return 0;  // below half of one unit
    if (shift == 64) {
        const std::uint64_t half = std::uint64_t{1} << 63;
        return value > half ? 1 : 0;  // exactly half rounds to the even 0
    }
    const std::uint64_t kept = value >> shift;
    const std::uint64_t rest = value & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    return (rest > half || (rest == half && (kept & 1) != 0)) ? kept + 1 : kept;
}

ExtendedFloat entryValue(const PowerOfTen& entry) {
    return {entry.significand, entry.binaryExponent};
}

}  // namespace

ExtendedFloat extendedOf(std::uint64_t value) {
    if (value == 0) return {};
    const int shift = std::countl_zero(value);
    return {value << shift, -shift};
}

ExtendedFloat multiplyRounded(ExtendedFloat a, ExtendedFloat b) {
    if (a.significand == 0 || b.significand == 0) return {};
    Product p = multiplyWide(a.significand, b.significand);
    int exponent = a.exponent + b.exponent + 64;
    if ((p.high >> 63) == 0) {  // two normalised factors: the product has 127 or 128 bits
        p.high = (p.high << 1) | (p.low >> 63);
        p.low <<= 1;
        --exponent;
    }
    const std::uint64_t half = std::uint64_t{1} << 63;
    if (p.low > half || (p.low == half && (p.high & 1) != 0)) {
        if (++p.high == 0) {  // carried out of 64 bits: the significand becomes 2^63
            p.high = half;
            ++exponent;
        }
    }
    return {p.high, exponent};
}

ExtendedFloat scaleByPowerOfTen(ExtendedFloat x, int e) {
    e = std::clamp(e, MIN_DECIMAL_EXPONENT, MAX_DECIMAL_EXPONENT);
    const int offset = e < 0 ? NEGATIVE_OFFSET : 0;
    int magnitude = std::abs(e);
    for (int place = 0; place < OCTAL_DIGITS; ++place, magnitude /= 8) {
        const int digit = magnitude % 8;
        if (digit != 0)
            x = multiplyRounded(x,
                                entryValue(POWERS_OF_TEN[offset + TABLE_ROW[place] + digit - 1]));
    }
    return x;
}

bool exceedsDoubleRange(ExtendedFloat x) {
    // 2^1024 - 2^970 = (2^54 - 1) * 2^970, normalised: 0xFFFFFFFFFFFFFC00 * 2^960.
    constexpr std::uint64_t LIMIT_SIGNIFICAND = 0xFFFFFFFFFFFFFC00u;
    constexpr int LIMIT_EXPONENT = 960;
    if (x.significand == 0) return false;
    return x.exponent > LIMIT_EXPONENT ||
           (x.exponent == LIMIT_EXPONENT && x.significand >= LIMIT_SIGNIFICAND);
}

double roundToDouble(ExtendedFloat x) {
    if (x.significand == 0) return 0.0;
    constexpr int MIN_NORMAL_EXPONENT = -1022;
    constexpr int SUBNORMAL_QUANTUM = -1074;  // the binary exponent of the smallest subnormal
    const int top = x.exponent + 63;          // x lies in [2^top, 2^(top+1))
    if (top >= MIN_NORMAL_EXPONENT) {
        // 53 bits are kept. A rounding up to 2^53 carries into the exponent field by itself.
        const std::uint64_t kept = shiftRounded(x.significand, 11);
        const std::uint64_t biased = static_cast<std::uint64_t>(top + 1023);
        return std::bit_cast<double>((biased << 52) + (kept - (std::uint64_t{1} << 52)));
    }
    // A subnormal's bits are its count of 2^-1074; a count of 2^52 is the smallest normal.
    return std::bit_cast<double>(shiftRounded(x.significand, SUBNORMAL_QUANTUM - x.exponent));
}

std::span<const PowerOfTen> powerTable() { return POWERS_OF_TEN; }

}  // namespace console
