/*
 * Checks the arithmetic that carries a decimal mantissa and a power of ten to a double by way of a
 * 64-bit significand times a power of two. The tests follow the path of a conversion: the table of
 * powers, the rounded product, then the range check and the final rounding. Fixed bit patterns pin
 * the edge cases, and where long double has the same precision, table entries and random
 * conversions are compared with it as well.
 */
#include "console/numbers/extended_float.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace console {
namespace {

// Comparing bits keeps +0 and -0 apart, which == on doubles would not.
std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }

TEST(PowerTable, SmallPositivePowersAreExact) {
    std::uint64_t power = 1;
    for (const PowerOfTen& entry : powerTable()) {
        // 10^19 is the largest power of ten below 2^64, so the loop below cannot overflow for the
        // entries let through.
        if (entry.decimalExponent < 1 || entry.decimalExponent > 19) continue;
        power = 1;
        for (int i = 0; i < entry.decimalExponent; ++i) power *= 10;
        SCOPED_TRACE(entry.decimalExponent);
        // Guards the shifts below: with an exponent of 0 the left shift would be by 64, which is
        // undefined. For ten as 0xA000000000000000 with exponent -60, the right shift by 60 gives
        // 10 and the left shift by 4 leaves no fraction bits.
        ASSERT_LT(entry.binaryExponent, 0);
        EXPECT_EQ(entry.significand >> -entry.binaryExponent, power);
        EXPECT_EQ(entry.significand << (64 + entry.binaryExponent), 0u);
    }
}

struct ProductCase {
    std::string_view name;
    std::uint64_t a, b;
    std::uint64_t significand;
    int exponent;  // for factors with exponent 0
};

// The full product has 127 or 128 bits, so 63 or 64 of them are dropped and that count becomes the
// exponent. In the carry case the product is 2^127 - 2, whose upper 64 bits are all ones; rounding
// up gives 2^64, stored as 2^63 with exponent 64 instead of 63.
const ProductCase PRODUCT_CASES[] = {
    {"exact, 127-bit product", 0xA000000000000000u, 0x8000000000000000u, 0xA000000000000000u, 63},
    {"exact, 128-bit product", 0xC000000000000000u, 0xC000000000000000u, 0x9000000000000000u, 64},
    {"tie rounds up to even", 0x8000000000000001u, 0xC000000000000000u, 0xC000000000000002u, 63},
    {"tie rounds down to even", 0xFF9C6C34E86F65E0u, 0xFC00000000000000u, 0xFB9DFA8414CDA848u, 64},
    {"rounding carries into a new bit", 0x8000000000000001u, 0xFFFFFFFFFFFFFFFEu,
     0x8000000000000000u, 64},
    {"largest factors", 0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFEu, 64},
};

TEST(MultiplyRounded, RoundsTheFullProductToNearestEven) {
    for (const ProductCase& c : PRODUCT_CASES) {
        SCOPED_TRACE(c.name);
        const ExtendedFloat product = multiplyRounded({c.a, 0}, {c.b, 0});
        EXPECT_EQ(product.significand, c.significand);
        EXPECT_EQ(product.exponent, c.exponent);
    }
    // A zero factor has no top bit to normalize, so just the zero significand is checked.
    EXPECT_EQ(multiplyRounded({}, {0x8000000000000000u, 5}).significand, 0u);
}

TEST(RoundToDouble, KeepsTheRangeEnds) {
    // 2^1024 - 2^970 is the first value without a double; one 64-bit step below it rounds to
    // the largest double.
    EXPECT_TRUE(exceedsDoubleRange({0xFFFFFFFFFFFFFC00u, 960}));
    EXPECT_FALSE(exceedsDoubleRange({0xFFFFFFFFFFFFFBFFu, 960}));
    EXPECT_TRUE(exceedsDoubleRange({0x8000000000000000u, 961}));
    // The largest double corresponds to 0xFFFFFFFFFFFFF800 here; 0x...FBFF lies just under halfway
    // to 2^64 and so rounds down to it.
    EXPECT_EQ(roundToDouble({0xFFFFFFFFFFFFFBFFu, 960}), DBL_MAX);
    EXPECT_EQ(bitsOf(roundToDouble({0x8000000000000000u, -1022 - 63})), bitsOf(DBL_MIN));
    // Just below the smallest normal: rounds up into it, or stays the largest subnormal.
    EXPECT_EQ(roundToDouble({0xFFFFFFFFFFFFFFFFu, -1023 - 63}), DBL_MIN);
    EXPECT_EQ(bitsOf(roundToDouble({0xFFFFFFFFFFFFF000u, -1023 - 63})), 0x000FFFFFFFFFFFFFu);
    // Half of the smallest subnormal is a tie that goes to the even zero; a bit more is not.
    EXPECT_EQ(bitsOf(roundToDouble({0x8000000000000000u, -1075 - 63})), 0u);
    EXPECT_EQ(bitsOf(roundToDouble({0x8000000000000001u, -1075 - 63})), 1u);
    // The tie between 1 and 2 units of 2^-1074 goes to the even 2.
    EXPECT_EQ(bitsOf(roundToDouble({0xC000000000000000u, -1074 - 63})), 2u);  // 1.5 units
    EXPECT_EQ(bitsOf(roundToDouble({0xFFFFFFFFFFFFFFFFu, -1077 - 63})), 0u);
    // 2^53 + 1 is a tie between two doubles; ties go to the even significand.
    EXPECT_EQ(roundToDouble(extendedOf((std::uint64_t{1} << 53) + 1)), 0x1p53);
    // 2^53 + 3 lies midway between 2^53 + 2 and 2^53 + 4, and the latter has the even significand,
    // so this tie goes up.
    EXPECT_EQ(roundToDouble(extendedOf((std::uint64_t{1} << 53) + 3)), 0x1p53 + 4);
}

#if defined(__x86_64__) && LDBL_MANT_DIG == 64
// On x86-64 the x87 long double is the same 64-bit-significand arithmetic in hardware: the
// integer implementation must agree with it step by step.

long double longDoubleOf(ExtendedFloat x) {
    return std::ldexp(static_cast<long double>(x.significand), x.exponent);
}

TEST(ExtendedFloatAgainstLongDouble, TableEntriesAreTheNearestValues) {
    for (const PowerOfTen& entry : powerTable()) {
        SCOPED_TRACE(entry.decimalExponent);
        const std::string text = "1e" + std::to_string(entry.decimalExponent);
        const long double expected = std::strtold(text.c_str(), nullptr);
        EXPECT_EQ(longDoubleOf({entry.significand, entry.binaryExponent}), expected);
    }
}

TEST(ExtendedFloatAgainstLongDouble, ProductsAndScalingMatch) {
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<int> exponents(MIN_DECIMAL_EXPONENT, MAX_DECIMAL_EXPONENT);
    std::uniform_int_distribution<std::uint64_t> mantissas(100000000000000000u,
                                                           999999999999999999u);
    int mismatches = 0;
    for (int i = 0; i < 200000 && mismatches < 10; ++i) {
        // Setting bit 63 keeps the random significands normalized.
        const ExtendedFloat a{random() | (std::uint64_t{1} << 63), -70};
        const ExtendedFloat b{random() | (std::uint64_t{1} << 63), 3};
        const long double product = longDoubleOf(a) * longDoubleOf(b);
        if (longDoubleOf(multiplyRounded(a, b)) != product) ++mismatches;

        const std::uint64_t m = mantissas(random);
        const int e = exponents(random);
        const ExtendedFloat x = scaleByPowerOfTen(extendedOf(m), e);
        long double reference = static_cast<long double>(m);
        // Takes the exponent apart into octal digits, lowest first: -75 gives factors 1e-3, 1e-8
        // and 1e-64. Each multiplication rounds, so another order or grouping could change the
        // last bit and count as a mismatch. Three digits reach up to 511.
        for (int place = 0, magnitude = std::abs(e); place < 3; ++place, magnitude /= 8) {
            if (magnitude % 8 == 0) continue;
            const int power = (e < 0 ? -1 : 1) * (magnitude % 8) *
                              (place == 0   ? 1
                               : place == 1 ? 8
                                            : 64);
            reference *= std::strtold(("1e" + std::to_string(power)).c_str(), nullptr);
        }
        if (longDoubleOf(x) != reference) ++mismatches;
        const long double limit = std::ldexp(static_cast<long double>(0xFFFFFFFFFFFFFC00u), 960);
        if (exceedsDoubleRange(x) != (reference >= limit)) ++mismatches;
        // The reference is narrowed to double in one step, so a second rounding inside
        // roundToDouble would show here.
        if (!exceedsDoubleRange(x) &&
            bitsOf(roundToDouble(x)) != bitsOf(static_cast<double>(reference)))
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}
#endif

}  // namespace
}  // namespace console
