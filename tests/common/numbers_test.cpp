/*
 * Pins the conversions between text and numbers: 32-bit integers in decimal or hexadecimal
 * notation, and floating-point values written with a decimal comma. The reading tables drive the
 * try_ functions, which answer unusable text with an empty optional, and a closing line shows that
 * the plain forms raise ConversionError instead. The last test joins both directions by feeding
 * written text back to the reader.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "common/errors.h"

namespace st {
namespace {

// Blanks and a sign may lead, but nothing may follow the digits, and a leading tab is refused.
// Hexadecimal text fills the 32 bits, so $FFFFFFFF reads as -1 while $100000000 is out of range;
// $50 is 5 * 16 = 80.
TEST(IntegerConversion, Table) {
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"0", 0},
        {"80", 80},
        {"  80", 80},
        {"+80", 80},
        {"-1", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$50", 80},
        {"x50", 80},
        {"X50", 80},
        {"0x50", 80},
        {"0X50", 80},
        {"$FFFFFFFF", -1},
        {"$100000000", std::nullopt},
        {"-$10", -16},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"80 ", std::nullopt},
        {"80a", std::nullopt},
        {"8 0", std::nullopt},
        {"1,5", std::nullopt},
        {"\t80", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(try_str_to_int(c.text), c.value) << "'" << c.text << "'";
    }
    EXPECT_THROW(str_to_int("abc"), ConversionError);
}

TEST(FloatConversion, ReadsDecimalComma) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"21,3", 21.3},
        {"-0,5", -0.5},
        {" 7 ", 7.0},
        {"1,5E-7", 1.5e-7},
        {"1e3", 1000.0},
        {",5", 0.5},
        {"5,", 5.0},
        {"+2", 2.0},
        {"21.3", std::nullopt},  // a decimal point is not the separator
        {"", std::nullopt},
        {",", std::nullopt},
        {"1E", std::nullopt},
        {"abc", std::nullopt},
        {"1,2,3", std::nullopt},
        {"1E999", std::nullopt},
        {"1E-999", 0.0},
    };
    for (const auto& c : cases) {
        const auto got = try_str_to_float(c.text);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << "'" << c.text << "'";
        // The assertion above leaves both optionals filled or both empty, so checking one is
        // enough before reading the two values.
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.value) << "'" << c.text << "'";
        }
    }
    EXPECT_THROW(str_to_float("x"), ConversionError);
}

// Fifteen significant digits are written, which is why 21.3f shows its float error and a 16-digit
// number is rounded and moves to the E form. Small values stay written out at 0,00001 but not at
// 1,5E-7.
TEST(FloatConversion, WritesGeneralFormatWithComma) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {1.0, "1"},
        {-2.5, "-2,5"},
        {21.5, "21,5"},
        {static_cast<double>(21.3f), "21,2999992370605"},
        {0.1, "0,1"},
        {1.0 / 3.0, "0,333333333333333"},
        {100.0, "100"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1,23456789012346E15"},
        {1e20, "1E20"},
        {0.00001, "0,00001"},
        {0.000015, "0,000015"},
        {1.5e-7, "1,5E-7"},
        {-1.5e-7, "-1,5E-7"},
        {60000.5, "60000,5"},
        {NAN, "NAN"},
        {INFINITY, "INF"},
        {-INFINITY, "-INF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_to_str(c.value), c.text) << c.value;
    }
}

TEST(FloatConversion, RoundTripsThroughText) {
    for (double v : {21.3, -0.001234, 98765.4321, 1e-9, 7e15}) {
        const auto back = try_str_to_float(float_to_str(v));
        ASSERT_TRUE(back) << v;
        // Text of 15 digits can lose the last bits of a double, so the tolerance is relative:
        // about 1e-9 for 98765.4321.
        EXPECT_NEAR(*back, v, std::abs(v) * 1e-14) << v;
    }
}

}  // namespace
}  // namespace st
