/*
 * Checks the text and number helpers at the edges of their ranges: the results they give, the
 * error number they raise and the address that error carries. Calls that must fail go as closures
 * to raised, which turns a thrown RunTimeError into a value to compare, and errorOf keeps just its
 * number. Longer sets of cases stand in tables whose loop names the failing row. The tests share
 * no state, so their order does not matter.
 */
#include "console/text_operations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <source_location>
#include <string_view>

#include "console/run_time_error.hpp"

namespace console {
namespace {

using namespace std::string_literals;

// The run-time error a call raises; number 0 when it returns.
RunTimeError raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const RunTimeError& error) {
        return error;
    }
    // A value-initialized error stands for success, so a table row that expects 0 demands that the
    // call returns.
    return {};
}

int errorOf(const std::function<void()>& call) { return raised(call).number; }

struct ErrorCase {
    std::string_view name;
    std::function<void()> call;
    int error;
};

TEST(TextOperations, ArgumentsOutsideTheirRangeRaiseErrors) {
    const Text abc = "abc";
    // Rows sit close to a limit: 255 returns and 256 raises 5; 20000 + 12768 = 32768 bytes is one
    // more than the Parts test joins. 32767.5 is a tie whose even neighbour, 32768, is beyond 16
    // bits, so it raises 6.
    const ErrorCase cases[] = {
        {"code 0", [] { charFromCode(0); }, 0},
        {"code 255", [] { charFromCode(255); }, 0},
        {"code 256", [] { charFromCode(256); }, 5},
        {"code -1", [] { charFromCode(-1); }, 5},
        {"left count -1", [&] { leftText(abc, -1); }, 5},
        {"left count beyond 16 bits", [&] { leftText(abc, 32768); }, 5},
        {"right count -1", [&] { rightText(abc, -1); }, 5},
        {"mid start 0", [&] { midText(abc, 0); }, 5},
        {"mid start beyond 16 bits", [&] { midText(abc, 32768); }, 5},
        {"mid length -1", [&] { midText(abc, 1, -1); }, 5},
        {"join past the longest text", [] { joinText(Text(20000, 'a'), Text(12768, 'b')); }, 5},
        {"round 32767.5", [] { roundToInt16(32767.5); }, 6},
        {"round -32768.50000000001", [] { roundToInt16(-32768.50000000001); }, 6},
        {"round -32769", [] { roundToInt16(-32769); }, 6},
        {"round NaN", [] { roundToInt16(std::numeric_limits<double>::quiet_NaN()); }, 6},
        {"round infinity", [] { roundToInt16(std::numeric_limits<double>::infinity()); }, 6},
        {"number too large", [] { parseNumber("1E400"); }, 6},
        {"suffix does not fit", [] { parseNumber("1.5%"); }, 13},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.call), c.error);
    }
}

TEST(TextOperations, ErrorAddressIsTheCallersCallSite) {
    const std::source_location here = std::source_location::current();
    // The location is passed in, so the expected address does not depend on where the call stands.
    // The join below fails by one byte: 32767 + 1 = 32768.
    EXPECT_EQ(raised([&] { midText("abc", 0, 1, here); }).address, errorAddress(here));
    EXPECT_EQ(raised([&] { parseNumber("1E999", here); }).address, errorAddress(here));
    EXPECT_EQ(raised([&] { joinText(Text(32767, 'a'), "b", here); }).address, errorAddress(here));
    // By default the address is the one of the line that calls.
    const RunTimeError first = raised([] { charFromCode(-1); });
    // This has to be a call of its own: one lambda used twice would have one call site and so one
    // address.
    const RunTimeError second = raised([] { charFromCode(-1); });
    EXPECT_NE(first.address, second.address);
}

TEST(TextOperations, RoundToInt16TiesToEvenWithinTheExactBounds) {
    // Ties go to the even neighbour. 0.49999999999999994 is the double just below 0.5: adding 0.5
    // and cutting off would give 1. -32768.5 still fits because its even neighbour is -32768.
    const struct {
        double value;
        std::int16_t expected;
    } cases[] = {
        {0.5, 0},           {1.5, 2},
        {2.5, 2},           {3.5, 4},
        {-0.5, 0},          {-2.5, -2},
        {-3.5, -4},         {0.49999999999999994, 0},
        {32767.4, 32767},   {32767.499999999996, 32767},
        {-32768.5, -32768}, {-32767.5, -32768},
        {-0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(roundToInt16(c.value), c.expected);
    }
}

TEST(TextOperations, CharacterCodesAndTwoByteIntegers) {
    // The s suffix keeps zero bytes; without it the literal would end at the first one and compare
    // as shorter.
    EXPECT_EQ(charFromCode(0), "\0"s);
    EXPECT_EQ(charFromCode(255), "\xFF");
    // The low byte comes first: 256 is 0x0100 and gives 00 01, -32768 is 0x8000 and gives 00 80.
    EXPECT_EQ(int16Text(23), "\x17\0"s);
    EXPECT_EQ(int16Text(256), "\0\x01"s);
    EXPECT_EQ(int16Text(-1), "\xFF\xFF");
    EXPECT_EQ(int16Text(-32768), "\0\x80"s);
}

TEST(TextOperations, OneByteTextsLiveInsideTheTextObject) {
    // The relay loop makes one such text per received byte: it must not allocate.
    const Text one = charFromCode(65);
    const char* object = reinterpret_cast<const char*>(&one);
    EXPECT_GE(one.data(), object);
    EXPECT_LT(one.data(), object + sizeof(Text));
}

TEST(TextOperations, FindText) {
    // Positions count from 1 and 0 means not found. An empty pattern is found at 1, but in an
    // empty text it gives 0.
    const struct {
        Text text, pattern;
        int expected;
    } cases[] = {
        {"", ".", 0},         {"", "", 0},
        {"abc", "", 1},       {"a.b", ".", 2},
        {"ab", "abc", 0},     {"xabab", "ab", 2},
        {"abc", "c", 3},      {"abc", "C", 0},
        {"a\0b"s, "\0b"s, 2}, {"192.168.0.2", ".", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.pattern);
        EXPECT_EQ(findText(c.text, c.pattern), c.expected);
    }
}

TEST(TextOperations, Parts) {
    const Text abc = "abc";
    // The results are computed while the table is built, so an error raised there ends the test
    // before a row is named. Counts past the end are cut to the text.
    const struct {
        std::string_view name;
        Text result, expected;
    } cases[] = {
        {"left 0", leftText(abc, 0), ""},
        {"left 2", leftText(abc, 2), "ab"},
        {"left 5", leftText(abc, 5), "abc"},
        {"right 0", rightText(abc, 0), ""},
        {"right 2", rightText(abc, 2), "bc"},
        {"right 32767", rightText(abc, 32767), "abc"},
        {"mid from 2", midText(abc, 2), "bc"},
        {"mid from 2, length 1", midText(abc, 2, 1), "b"},
        {"mid from 3, length 0", midText(abc, 3, 0), ""},
        {"mid from 4", midText(abc, 4, 32767), ""},
        {"mid from 32767", midText(abc, 32767), ""},
        {"mid keeps byte 0", midText("a\0b"s, 2, 1), "\0"s},
        {"join", joinText("ab", "\0c"s), "ab\0c"s},
        {"join empty", joinText("", ""), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
    EXPECT_EQ(textLength(joinText(Text(20000, 'a'), Text(12767, 'b'))), 32767);
    EXPECT_EQ(abc, "abc");  // no operation changes its arguments
}

TEST(TextOperations, CompareTextByUnsignedBytes) {
    // 0x81 is 129 and sorts above A, 65; compared as signed char it would be -127 and sort below.
    const struct {
        Text first, second;
        std::strong_ordering expected;
    } cases[] = {
        {"s", "S", std::strong_ordering::greater},
        {"", "", std::strong_ordering::equal},
        {"a", "ab", std::strong_ordering::less},
        {"\x81", "A", std::strong_ordering::greater},
        {"ab\0"s, "ab", std::strong_ordering::greater},
        {"\0"s, "", std::strong_ordering::greater},
        {"s", "s", std::strong_ordering::equal},
        {"abd", "abc", std::strong_ordering::greater},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.second);
        EXPECT_EQ(compareText(c.first, c.second), c.expected);
        // 0 <=> expected swaps less and greater, so each row also tests the arguments the other
        // way round.
        EXPECT_EQ(compareText(c.second, c.first), 0 <=> c.expected);
    }
}

}  // namespace
}  // namespace console
