/*
 * Tests the three cell-text recognisers. parse_integer_cell gives a 64-bit integer or nothing,
 * is_real_cell says whether text reads as a floating-point number, and real_cell_value converts
 * such text to a double. Together the cases pin the accepted grammar: an optional sign, no
 * surrounding white space, no hex or digit separators, and the infinity and NaN spellings accepted
 * only by the real test.
 */
#include "vorn-data/src/cell_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn::data {
namespace {

TEST(CellText, RecognisesIntegers) {
  // The boundary pairs show that overflow is refused rather than wrapped. INT64_MAX and INT64_MIN
  // parse, one past either gives nullopt, and so does a twenty-digit value.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"007", 7},
      {"+5", 5},
      {"-12", -12},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1_0", std::nullopt},
      {"++1", std::nullopt},
      {"\xEF\xBC\x91", std::nullopt},  // a full-width digit
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_integer_cell(text), expected) << text;
}

TEST(CellText, RecognisesFloatingPointNumbers) {
  // "9223372036854775808" is a real though not an integer, so a column holding it can fall back to
  // real. "1e999" counts even though it overflows a double.
  for (const char* yes : {"1", "-1", "+1", "1.", ".5", "1.5", "1e3", "1E3", "1e+3", "1e-3", "-.5e-7", "inf", "INF",
                          "-Infinity", "+infinity", "nan", "NaN", "-nan", "9223372036854775808", "1e999"}) {
    EXPECT_TRUE(is_real_cell(yes)) << yes;
  }
  for (const char* no : {"", ".", "-", "+.", "e3", "1e", "1e+", "1.2.3", " 1", "1 ", "0x10", "1_0", "1,5", "infinit",
                         "nana", "in", "true", "1d", "--1", "1e3.5"}) {
    EXPECT_FALSE(is_real_cell(no)) << no;
  }
}

TEST(CellText, ConvertsFloatingPointValues) {
  // Out-of-range exponents saturate instead of failing: 1e999 becomes infinity, 1e-999 becomes
  // zero, and "0.000001e400" is infinite because 1e-6 × 1e400 is 1e394. The last two pairs check
  // rounding into the subnormal range: 2.5e-324 is just over half the smallest subnormal, so it
  // rounds up to it.
  const std::pair<const char*, double> cases[] = {
      {"2", 2.0},          {"1.", 1.0},       {".5", 0.5},    {"+1.25", 1.25}, {"-1e3", -1000.0},
      {"0.1", 0.1},        {"1e999", INFINITY}, {"-1e999", -INFINITY}, {"1e-999", 0.0}, {"-Infinity", -INFINITY},
      {"inf", INFINITY},   {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0.000001e400", INFINITY}, {"1000e-325", 1e-322}, {"2.5e-324", 4.9406564584124654e-324},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(real_cell_value(text), expected) << text;
  // Underflow keeps the sign. "-1e-999" converts to negative zero, which compares equal to 0.0, so
  // only signbit tells the two apart.
  EXPECT_TRUE(std::signbit(real_cell_value("-1e-999")));
  // NaN never compares equal to anything, so these cases are checked with isnan instead of in the
  // table above.
  EXPECT_TRUE(std::isnan(real_cell_value("NaN")));
  EXPECT_TRUE(std::isnan(real_cell_value("-nan")));
}

}  // namespace
}  // namespace vorn::data
