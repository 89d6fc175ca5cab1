#include "console/numbers/number_scanner.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "console/numbers/extended_float.hpp"
#include "console/run_time_error.hpp"

namespace console {
namespace {

constexpr int EXPONENT_CAP = 32767;  // the exponent's magnitude stops growing here
// Beyond this the exact value of the digits no longer matters: it fails every suffix test.
constexpr std::int64_t INTEGER_VALUE_CAP = std::int64_t{1} << 32;
constexpr std::int64_t DECIMAL_PERCENT_LIMIT = 32767;
constexpr std::int64_t PREFIXED_PERCENT_LIMIT = 65535;  // &HFFFF% is the 16-bit pattern -1
constexpr std::uint64_t PREFIXED_DIGITS_LIMIT = 0xFFFFFFFFu;

std::uint8_t byteAt(std::string_view text, std::size_t index) {
    return static_cast<std::uint8_t>(text[index]);
}

// Blanks between numbers; inside a decimal number carriage return is skipped as well.
bool isBlank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDecimalBlank(std::uint8_t c) { return isBlank(c) || c == '\r'; }

std::uint8_t upperCase(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

int digitValue(std::uint8_t c, int base) {
    const std::uint8_t upper = upperCase(c);
    int value = -1;
    if (upper >= '0' && upper <= '9') value = upper - '0';
    if (upper >= 'A' && upper <= 'F') value = upper - 'A' + 10;
    return value < base ? value : -1;
}

// What the suffix test, the overflow test and the result need of a scanned number.
struct ScannedNumber {
    double value = 0;
    bool overflow = false;          // no double holds it: error 6 after the suffix test
    bool integerForm = false;       // digits only (and a sign): the % and & suffixes may fit
    std::int64_t integerValue = 0;  // exact value of sign and digits, capped
    std::int64_t percentLimit = DECIMAL_PERCENT_LIMIT;
    std::size_t end = 0;  // index of the first byte after the number
};

struct DecimalNumber {
    bool negative = false;
    bool period = false;
    bool exponentLetter = false;
    bool exponentNegative = false;
    int mantissaDigits = 0;
    int significantDigits = 0;  // digits held in significand, from the first non-zero one
    std::uint64_t significand = 0;
    int decimalExponent = 0;  // significand * 10^decimalExponent is the mantissa read
    int exponent = 0;         // magnitude after the exponent letter
    std::int64_t integerValue = 0;
};

enum class DecimalPhase { Sign, Mantissa, ExponentSign, ExponentDigits };

void addMantissaDigit(DecimalNumber& n, int digit) {
    ++n.mantissaDigits;
    n.integerValue = std::min(n.integerValue * 10 + digit, INTEGER_VALUE_CAP);
    if (n.significantDigits == 0 && digit == 0) {  // a leading zero only moves the magnitude
        if (n.period) --n.decimalExponent;
        return;
    }
    if (n.significantDigits < SIGNIFICANT_DIGITS) {
        n.significand = n.significand * 10 + static_cast<std::uint64_t>(digit);
        ++n.significantDigits;
        if (n.period) --n.decimalExponent;
    } else if (!n.period) {
        ++n.decimalExponent;  // dropped, not rounded, but it still counts for the magnitude
    }
}

// One character of a decimal number (blanks are skipped before); false ends the number.
bool takeDecimalChar(DecimalNumber& n, DecimalPhase& phase, std::uint8_t c) {
    const bool inMantissa = phase == DecimalPhase::Sign || phase == DecimalPhase::Mantissa;
    if (c >= '0' && c <= '9') {
        if (inMantissa) {
            addMantissaDigit(n, c - '0');
            phase = DecimalPhase::Mantissa;
        } else {
            n.exponent = std::min(n.exponent * 10 + (c - '0'), EXPONENT_CAP);
            phase = DecimalPhase::ExponentDigits;
        }
        return true;
    }
    const std::uint8_t upper = upperCase(c);
    if (c == '.' && inMantissa && !n.period) {
        n.period = true;
        phase = DecimalPhase::Mantissa;
    } else if ((c == '+' || c == '-') && phase == DecimalPhase::Sign) {
        n.negative = c == '-';
        phase = DecimalPhase::Mantissa;
    } else if ((c == '+' || c == '-') && phase == DecimalPhase::ExponentSign) {
        n.exponentNegative = c == '-';
        phase = DecimalPhase::ExponentDigits;
    } else if ((upper == 'E' || upper == 'D') && inMantissa) {
        n.exponentLetter = true;  // whatever follows: "2E" is 2
        phase = DecimalPhase::ExponentSign;
    } else {
        return false;
    }
    return true;
}

// The value of the digits: the significand extended to 18 digits, scaled in the 64-bit
// arithmetic, then rounded once more to a double.
void decimalValue(const DecimalNumber& n, ScannedNumber& out) {
    if (n.significantDigits == 0) return;  // no non-zero digit: +0, also after a minus sign
    std::uint64_t m = n.significand;
    for (int i = n.significantDigits; i < SIGNIFICANT_DIGITS; ++i) m *= 10;
    const int applied = n.exponentNegative ? -n.exponent : n.exponent;
    const int e =
        std::clamp(n.decimalExponent - (SIGNIFICANT_DIGITS - n.significantDigits) + applied,
                   MIN_DECIMAL_EXPONENT, MAX_DECIMAL_EXPONENT);
    const ExtendedFloat x = scaleByPowerOfTen(extendedOf(m), e);
    if (exceedsDoubleRange(x)) {
        out.overflow = true;
        return;
    }
    const double magnitude = roundToDouble(x);
    out.value = n.negative ? -magnitude : magnitude;  // the sign comes last: -1E-400 is -0
}

ScannedNumber scanDecimal(std::string_view text, std::size_t begin) {
    const std::size_t limit = std::min(text.size(), begin + SCAN_WINDOW);
    DecimalNumber n;
    DecimalPhase phase = DecimalPhase::Sign;
    std::size_t pos = begin;
    for (; pos < limit; ++pos) {
        const std::uint8_t c = byteAt(text, pos);
        if (!isDecimalBlank(c) && !takeDecimalChar(n, phase, c)) break;
    }
    ScannedNumber out;
    decimalValue(n, out);
    out.integerForm = n.mantissaDigits > 0 && !n.period && !n.exponentLetter;
    out.integerValue = n.negative ? -n.integerValue : n.integerValue;
    out.end = pos;
    return out;
}

struct PrefixedDigits {
    bool negative = false;
    std::uint64_t value = 0;  // unsigned, at most 32 bits
    int count = 0;
    bool tooLong = false;  // a digit did not fit in 32 bits; only its low 32 bits are kept
    std::size_t end = 0;
};

PrefixedDigits readPrefixedDigits(std::string_view text, std::size_t pos, int base) {
    PrefixedDigits d;
    const std::size_t limit = std::min(text.size(), pos + SCAN_WINDOW);
    if (pos < limit && (text[pos] == '+' || text[pos] == '-')) d.negative = text[pos++] == '-';
    for (; pos < limit; ++pos) {
        const int digit = digitValue(byteAt(text, pos), base);
        if (digit < 0) break;
        ++d.count;
        d.value = d.value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (d.value > PREFIXED_DIGITS_LIMIT) {  // the digit that no longer fits ends the number
            d.value &= PREFIXED_DIGITS_LIMIT;
            d.tooLong = true;
            ++pos;
            break;
        }
    }
    d.end = pos;
    return d;
}

// From the ampersand on. No blanks are skipped: a blank ends the number.
ScannedNumber scanPrefixed(std::string_view text, std::size_t ampersand) {
    std::size_t pos = ampersand + 1;
    int base = 8;  // "&17" is octal: the character after the ampersand is a digit then
    if (pos < text.size()) {
        const std::uint8_t letter = upperCase(byteAt(text, pos));
        if (letter == 'H') base = 16;
        if (letter == 'H' || letter == 'O') ++pos;
    }
    const PrefixedDigits d = readPrefixedDigits(text, pos, base);
    const auto magnitude = static_cast<std::int64_t>(d.value);
    const std::int64_t signedValue = d.negative ? -magnitude : magnitude;
    // 0 to FFFF stand for a 16-bit pattern (&HFFFF is -1) unless an ampersand asks for 32 bits.
    const bool ampersandFollows = d.end < text.size() && text[d.end] == '&';
    ScannedNumber out;
    if (signedValue >= 0 && signedValue <= 65535 && !ampersandFollows)
        out.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(signedValue));
    else
        out.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(signedValue));
    out.integerForm = d.count > 0 && !d.tooLong;
    out.integerValue = signedValue;
    out.percentLimit = PREFIXED_PERCENT_LIMIT;
    out.end = d.end;
    return out;
}

bool integerFits(const ScannedNumber& n, std::int64_t low, std::int64_t high) {
    return n.integerForm && n.integerValue >= low && n.integerValue <= high;
}

// Consumes a type suffix right after the number; returns error 13 when it does not fit.
int takeTypeSuffix(std::string_view text, ScannedNumber& n) {
    if (n.end >= text.size()) return 0;
    switch (text[n.end]) {
        case '%':
            if (!integerFits(n, -32768, n.percentLimit)) return ERROR_TYPE_MISMATCH;
            break;
        case '&':
            if (!integerFits(n, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max()))
                return ERROR_TYPE_MISMATCH;
            break;
        case '!':
        case '#': break;
        default: return 0;
    }
    ++n.end;
    return 0;
}

// Halves away from zero, like std::round, in arithmetic the compiler writes out: the
// library's function is all that would load the maths library into the program (a quarter
// of a megabyte of memory). x - trunc(x) is exact.
double roundHalfAway(double x) {
    const double whole = std::trunc(x);
    return std::fabs(x - whole) >= 0.5 ? whole + std::copysign(1.0, x) : whole;
}

}  // namespace

std::optional<std::int16_t> nearestInt16(double value) noexcept {
    if (!(value >= -32768.5 && value < 32767.5)) return std::nullopt;  // a NaN fails as well
    double rounded = roundHalfAway(value);
    if (std::fabs(value - std::trunc(value)) == 0.5) rounded = 2.0 * roundHalfAway(value / 2.0);
    return static_cast<std::int16_t>(rounded);
}

ScanOutcome scanNumberChecked(std::string_view text, std::size_t start,
                              NumberTarget target) noexcept {
    std::size_t pos = std::min(start == 0 ? 0 : start - 1, text.size());
    while (pos < text.size() && isBlank(byteAt(text, pos))) ++pos;
    ScannedNumber n =
        (pos < text.size() && text[pos] == '&') ? scanPrefixed(text, pos) : scanDecimal(text, pos);
    if (const int error = takeTypeSuffix(text, n); error != 0) return {{}, error};
    if (n.overflow) return {{}, ERROR_OVERFLOW};
    ScanResult result;
    result.value = n.value;
    if (target == NumberTarget::Integer) {
        const std::optional<std::int16_t> integer = nearestInt16(n.value);
        if (!integer) return {{}, ERROR_OVERFLOW};
        result.integer = *integer;
    }
    pos = n.end;
    while (pos < text.size() && isBlank(byteAt(text, pos))) ++pos;
    result.terminator = pos < text.size() ? byteAt(text, pos) : 0;
    result.next = pos + 2;  // 1-based position after the terminator
    return {result, 0};
}

ScanResult scanNumber(std::string_view text, std::size_t start, NumberTarget target,
                      const std::source_location& where) {
    const ScanOutcome outcome = scanNumberChecked(text, start, target);
    if (outcome.error != 0) throwRunTimeError(outcome.error, where);
    return outcome.result;
}

}  // namespace console
