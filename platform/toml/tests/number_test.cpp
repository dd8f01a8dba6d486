// Number literals: syntax, decoding into the first width that holds them,
// and the plain spelling of floats.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/toml/number.hpp"

namespace vorn::toml {
namespace {

// The rejected lists pin the integer grammar: no leading zero before other digits, underscores
// only between two digits, and base prefixes only in lower case, unsigned and followed directly by
// a digit. A fraction or exponent makes a literal a float rather than an integer.
TEST(NumberLiterals, Syntax) {
  for (const char* text : {"0", "+0", "-0", "42", "-17", "1_000", "5_349_221", "0xDEAD_beef", "0o755", "0b1101", "0x0"}) {
    EXPECT_TRUE(is_integer_literal(text)) << text;
  }
  for (const char* text : {"", "+", "01", "-01", "1__0", "_1", "1_", "0x", "+0x1", "0X1", "0b2", "0o8", "0x_1", "1.0", "1e5", "a"}) {
    EXPECT_FALSE(is_integer_literal(text)) << text;
  }
  // Floats need digits on both sides of the dot, an exponent with digits that do not start with an
  // underscore, and `inf` or `nan` in lower case with an optional sign. A bare integer such as "1"
  // is not a float.
  for (const char* text : {"1.0", "+1.5", "-0.01", "5e+22", "1e06", "-2E-2", "6.626e-34", "224_617.445_991", "0e0", "inf", "+inf", "-nan"}) {
    EXPECT_TRUE(is_float_literal(text)) << text;
  }
  for (const char* text : {"1.", ".1", "1e", "1.e5", "1e_5", "01.5", "+.5", "Inf", "nan_", "1.0.0", "1e5.0", "1", "1_.0", "1._0"}) {
    EXPECT_FALSE(is_float_literal(text)) << text;
  }
}

// Each case shows the width chosen. 9223372036854775808 is one past the i64 maximum, so it becomes
// u64. 18446744073709551616 is one past the u64 maximum, so it becomes i128. A negative one below
// the i64 minimum also goes to i128, and "-0" stays i64 and prints as "0".
TEST(NumberLiterals, IntegersTakeTheFirstWidthThatHoldsThem) {
  struct Case {
    const char* literal;
    Integer::Width width;
    const char* value;
  };
  const Case cases[] = {
      {"9223372036854775807", Integer::Width::i64, "9223372036854775807"},
      {"-9223372036854775808", Integer::Width::i64, "-9223372036854775808"},
      {"-0", Integer::Width::i64, "0"},
      {"9223372036854775808", Integer::Width::u64, "9223372036854775808"},
      {"18446744073709551615", Integer::Width::u64, "18446744073709551615"},
      {"0xffff_ffff_ffff_ffff", Integer::Width::u64, "18446744073709551615"},
      {"18446744073709551616", Integer::Width::i128, "18446744073709551616"},
      {"-9223372036854775809", Integer::Width::i128, "-9223372036854775809"},
      {"-170141183460469231731687303715884105728", Integer::Width::i128, "-170141183460469231731687303715884105728"},
      {"170141183460469231731687303715884105728", Integer::Width::u128, "170141183460469231731687303715884105728"},
      {"340282366920938463463374607431768211455", Integer::Width::u128, "340282366920938463463374607431768211455"},
      {"0o777", Integer::Width::i64, "511"},
      {"0b1_0000_0000", Integer::Width::i64, "256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    auto decoded = Integer::decode(c.literal);
    // ASSERT ends the whole test, not just this case, before an empty optional would be
    // dereferenced.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width(), c.width);
    EXPECT_EQ(decoded->to_string(), c.value);
  }
  // Beyond 128 bits, whatever the base.
  for (const char* text : {"340282366920938463463374607431768211456", "-170141183460469231731687303715884105729",
                           "12345678901234567890123456789012345678901", "0x1_0000_0000_0000_0000_0000_0000_0000_0000"}) {
    // 0x1 followed by 32 hex zeros is 2^128, one past the u128 maximum, so base 16 is refused just
    // like the decimal spellings.
    EXPECT_FALSE(Integer::decode(text).has_value()) << text;
  }
  // to_i64 and to_u64 give an empty optional when the value does not fit that type, whatever width
  // it was decoded into.
  EXPECT_EQ(Integer::decode("-5")->to_i64(), -5);
  EXPECT_FALSE(Integer::decode("-5")->to_u64().has_value());
  EXPECT_EQ(Integer::decode("18446744073709551615")->to_u64(), 18446744073709551615u);
  EXPECT_FALSE(Integer::decode("18446744073709551615")->to_i64().has_value());
}

TEST(NumberLiterals, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(decode_float("1.5"), 1.5);
  // Underscores are dropped before the exponent applies, so 1000.5e-1 gives 100.05.
  EXPECT_EQ(decode_float("+1_000.5e-1"), 100.05);
  EXPECT_EQ(decode_float("inf"), inf);
  EXPECT_EQ(decode_float("-inf"), -inf);
  EXPECT_TRUE(std::isnan(*decode_float("nan")));
  EXPECT_TRUE(std::signbit(*decode_float("-0.0")));
  EXPECT_EQ(decode_float("1.7976931348623157e308"), std::numeric_limits<double>::max());
  // Beyond the range: overflow; below it: zero, keeping the sign.
  EXPECT_FALSE(decode_float("1e999").has_value());
  EXPECT_FALSE(decode_float("-1e999").has_value());
  // This spelling is only slightly above the double maximum but rounds to infinity, and that is
  // reported as overflow rather than returned as inf.
  EXPECT_FALSE(decode_float("1.7976931348623159e308").has_value());
  // Overflow is judged on the value, not on the exponent's digits, since 1000e306 has an exponent
  // that is in range by itself.
  EXPECT_FALSE(decode_float("1000e306").has_value());
  EXPECT_EQ(decode_float("1e-999"), 0.0);
  EXPECT_TRUE(std::signbit(*decode_float("-1e-999")));
  // Results below the smallest subnormal collapse to zero instead of failing.
  EXPECT_EQ(decode_float("0.000001e-320"), 0.0);
  // A zero mantissa stays zero under any exponent, so a huge exponent alone is not treated as
  // overflow.
  EXPECT_EQ(decode_float("0e99999999999999999999"), 0.0);
  EXPECT_EQ(decode_float("4.9e-324"), 4.9e-324);
}

// Plain text never uses exponent notation, and whole values lose any fraction, so 2.0 prints as
// "2". NaN prints without a sign, whatever its sign bit is.
TEST(NumberLiterals, PlainFloatText) {
  struct Case {
    double value;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1.5, "1.5"}, {2.0, "2"}, {-0.0, "-0"}, {0.0, "0"}, {100.0, "100"}, {0.1, "0.1"}, {1e-7, "0.0000001"},
      {123456789012345680000.0, "123456789012345680000"}, {inf, "inf"}, {-inf, "-inf"}, {std::nan(""), "NaN"}, {-std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_float_text(c.value), c.text);
  // The digits are the shortest ones that read back to the same double, padded with zeros, not the
  // exact binary value. 1e300 therefore prints as "1" followed by 300 zeros, as
  // 123456789012345680000 does above.
  EXPECT_EQ(plain_float_text(1e300), "1" + std::string(300, '0'));
  EXPECT_EQ(plain_float_text(5e-324), "0." + std::string(323, '0') + "5");
}

}  // namespace
}  // namespace vorn::toml
