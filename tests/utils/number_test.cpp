/*
 * Writes numbers into Strings and compares the exact text, then parses text and compares the exact
 * value or error. The writers append to the String they are given, so the order of calls is the
 * order of the output. The table tests put each row through the same calls, with the row's text as
 * the trace. Float and double are tested side by side, since a result that is right for one width
 * can be wrong for the other.
 */
#include "utils/number.hpp"

#include "support/memory.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string_view>

namespace {

class TwoDecimals : public TrackedTest {
protected:
    // A template, so that a float reaches appendTwoDecimals as a float. With a plain double
    // parameter, 2.675f would be widened first and give 2.67 instead of 2.68.
    template <class T> String twoDecimals(T value) {
        String out(allocator);
        appendTwoDecimals(out, value);
        return out;
    }
};

struct DoubleCase {
    double value;
    std::string_view text;
};

// A 5 at the third decimal rounds away from zero, so 1.005 gives 1.01 and -1.005 gives -1.01. The
// carry can lengthen the integer part, as from 9.995 to 10.00, and a result of zero loses its
// minus sign, as -0.004 does.
TEST_F(TwoDecimals, RoundsTheShortestFormAtTheThirdDecimal) {
    const DoubleCase cases[] = {
        {0, "0.00"},
        {5, "5.00"},
        {1.8, "1.80"},
        {11.25, "11.25"},
        {3.593246, "3.59"},
        {0.004, "0.00"},
        {0.0049999, "0.00"}, // only the third decimal counts, not the ones after it
        {0.005, "0.01"},
        {0.125, "0.13"},
        // Exactly 15.625 and a tie at the third decimal: up, not to even.
        {15.625, "15.63"},
        // Just below 2.675 and 1.005 in binary; the shortest form decides.
        {2.675, "2.68"},
        {1.005, "1.01"},
        {9.995, "10.00"},
        {99.999, "100.00"},
        {1e-7, "0.00"},
        {1e22, "10000000000000000000000.00"},
        {-1.005, "-1.01"},
        {-2.5, "-2.50"},
        {-0.004, "0.00"},
        {-0.0, "0.00"},
    };
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(twoDecimals(c.value), c.text);
    }
}

TEST_F(TwoDecimals, FloatsUseTheirOwnShortestForm) {
    // As a double, 2.675f is 2.67499995...; its float form is 2.675.
    EXPECT_EQ(twoDecimals(2.675f), "2.68");
    // Widening keeps the value but not the short form: the double's digits have a 4 at the third
    // decimal, so this one rounds down.
    EXPECT_EQ(twoDecimals(static_cast<double>(2.675f)), "2.67");
    EXPECT_EQ(twoDecimals(4.85f), "4.85");
    EXPECT_EQ(twoDecimals(1.8f), "1.80");
    EXPECT_EQ(twoDecimals(3.593246f), "3.59");
    EXPECT_EQ(twoDecimals(0.0f), "0.00");
    // The shortest digits are 34028235 and zeros fill the places after them, not the further
    // digits of the exact binary value.
    EXPECT_EQ(twoDecimals(FLT_MAX), "340282350000000000000000000000000000000.00");
}

TEST_F(TwoDecimals, ExtremesHaveNoExponent) {
    const String largest = twoDecimals(DBL_MAX);
    // DBL_MAX is about 1.8e308, which takes 309 integer digits; the other 3 characters are the
    // point and two decimals. The negative value below needs one more for its sign.
    EXPECT_EQ(largest.size(), 309u + 3u);
    EXPECT_TRUE(largest.starts_with("17976931348623157"));
    EXPECT_TRUE(largest.ends_with("000.00"));
    EXPECT_EQ(twoDecimals(std::numeric_limits<double>::denorm_min()), "0.00");
    EXPECT_EQ(twoDecimals(-DBL_MAX).size(), 309u + 4u);
}

TEST_F(TwoDecimals, AppendsAfterWhatIsThere) {
    String out("at ", allocator);
    appendTwoDecimals(out, 9.995);
    appendDecimal(out, std::int64_t{-3});
    EXPECT_EQ(out, "at 10.00-3");
}

class Decimal : public TrackedTest {};

TEST_F(Decimal, WritesIntegersWhole) {
    String out(allocator);
    // The minimum has no positive counterpart in int64_t, so negating it in that type to get its
    // digits would overflow.
    for (std::int64_t value : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        appendDecimal(out, value);
        out.push_back(' ');
    }
    appendDecimal(out, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(out, "0 -1 -9223372036854775808 18446744073709551615");
}

template <class T> struct ParseCase {
    std::string_view text;
    std::optional<T> value; // none: InvalidCharacter
};

TEST(ParseFloat, AcceptsDecimalNotationOnly) {
    const ParseCase<double> cases[] = {
        {"3593.246", 3593.246},
        {"4850000", 4850000},
        {"16777216", 16777216},
        {"-5", -5},
        {"+5", 5},
        {".5", 0.5},
        {"5.", 5},
        {"1.5e3", 1500},
        {"1.5E+3", 1500},
        {"00012", 12},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {"++5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5\n", std::nullopt},
        {"1e", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {"3593.246 MHz", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    for (const ParseCase<double>& c : cases) {
        SCOPED_TRACE(c.text);
        Expected<double> wide = parseFloat64(c.text);
        Expected<float> narrow = parseFloat32(c.text);
        if (c.value) {
            ASSERT_TRUE(wide);
            ASSERT_TRUE(narrow);
            EXPECT_EQ(*wide, *c.value);
            // Narrowing the expected double is good enough for these rows. The next test has a
            // text where rounding twice gives a different float.
            EXPECT_EQ(*narrow, static_cast<float>(*c.value));
        } else {
            ASSERT_FALSE(wide);
            ASSERT_FALSE(narrow);
            EXPECT_EQ(wide.error(), Error::InvalidCharacter);
            EXPECT_EQ(narrow.error(), Error::InvalidCharacter);
        }
    }
}

TEST(ParseFloat, ReadsFloatsWithTheirOwnRounding) {
    // Rounding through a double first would land on a neighbouring float here.
    Expected<float> value = parseFloat32("1.00000005960464477539062500000001");
    // The text is just above 1 + 2^-24, the midpoint between 1 and the next float. A double cannot
    // hold the last digits, which leaves an exact tie, and that would round to even, down to 1.
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, std::nextafter(1.0f, 2.0f));
}

// Too large gives infinity and too small gives zero, both with the sign kept. The value decides,
// not the written exponent: 0.001e311 is 1e308, which a double still holds.
TEST(ParseFloat, NumbersBeyondTheRangeAreStillNumbers) {
    struct Case {
        std::string_view text;
        float narrow;
        double wide;
    };
    const float inf32 = std::numeric_limits<float>::infinity();
    const double inf64 = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"1e50", inf32, 1e50},
        {"-1e50", -inf32, -1e50},
        {"1e-50", 0.0f, 1e-50},
        {"0.0000000000000000000000000000000000000000000000001", 0.0f, 1e-49},
        {"1e400", inf32, inf64},
        {"100000e-405", 0.0f, 0.0},
        {"0.001e311", inf32, 1e308},
        {"-1e-400", -0.0f, -0.0},
        {"1e99999999999999999999", inf32, inf64},
        {"1e-99999999999999999999", 0.0f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Expected<float> narrow = parseFloat32(c.text);
        Expected<double> wide = parseFloat64(c.text);
        ASSERT_TRUE(narrow);
        ASSERT_TRUE(wide);
        EXPECT_EQ(*narrow, c.narrow);
        // Zero and negative zero compare equal, so only the sign bit shows whether the minus
        // survived.
        EXPECT_EQ(std::signbit(*narrow), std::signbit(c.narrow));
        EXPECT_EQ(*wide, c.wide);
        EXPECT_EQ(std::signbit(*wide), std::signbit(c.wide));
    }
}

// Digits that do not fit give Overflow; an empty text or one with a stray character gives
// InvalidCharacter. Unlike the float parsers, this one refuses a leading plus.
TEST(ParseU64, TakesPlainDigitsOnly) {
    EXPECT_EQ(parseU64("0"), 0u);
    EXPECT_EQ(parseU64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(parseU64("18446744073709551616"), fail(Error::Overflow));
    for (std::string_view text : {"", "+5", "-1", " 1", "1 ", "1.0", "1e3", "0x1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseU64(text), fail(Error::InvalidCharacter));
    }
}

} // namespace
