/*
 * Checks the syntax of TOML integer and float literals, decodes them into a sign-and-magnitude
 * `Integer` or a `double`, and prints a `double` without an exponent. `is_integer_literal` and
 * `is_float_literal` only check the text, while `Integer::decode` and `decode_float` do no syntax
 * checks of their own, so they expect text those checks accept. An `Integer` keeps a 128-bit
 * magnitude, a sign, and the narrowest of i64, u64, i128 and u128 that holds the value.
 */
#include "platform/toml/number.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text/ascii.hpp"

namespace vorn::toml {
namespace {

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_binary_digit(char c) { return c == '0' || c == '1'; }

// Digits of one class with single underscores between them; at least one digit.
template <typename IsDigit>
bool is_digit_run(std::string_view text, IsDigit is_digit_of_class) {
  // Checking both ends first rejects "_1" and "1_". Inside the loop, "1__2" fails because the
  // character after the first underscore is not a digit.
  if (text.empty() || !is_digit_of_class(text.front()) || !is_digit_of_class(text.back())) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      if (!is_digit_of_class(text[i + 1])) return false;  // the last character is a digit, so i + 1 exists
    } else if (!is_digit_of_class(text[i])) {
      return false;
    }
  }
  return true;
}

std::string_view strip_sign(std::string_view text) {
  // Only one sign is removed, so "+-1" leaves "-1", which then fails the digit check.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return text;
}

// A decimal integer part: "0" or digits without a leading zero.
bool is_unsigned_decimal(std::string_view text) {
  if (!is_digit_run(text, text::is_ascii_digit)) return false;
  // "0" passes, while "007" and "0_1" fail because they start with a zero.
  return text.size() == 1 || text.front() != '0';
}

constexpr unsigned __int128 u128_max = ~static_cast<unsigned __int128>(0);
constexpr unsigned __int128 i128_max = u128_max >> 1;
constexpr unsigned __int128 u64_max = std::numeric_limits<std::uint64_t>::max();
// `i64_max + 1` is the magnitude of the most negative i64, and `i128_max + 1` that of the most
// negative i128.
constexpr unsigned __int128 i64_max = std::numeric_limits<std::int64_t>::max();

std::string u128_to_string(unsigned __int128 value) {
  // The largest unsigned 128-bit value has 39 decimal digits, so 40 bytes is enough.
  char digits[40];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  // The digits are produced lowest first, so they are copied out in reverse.
  return std::string(std::make_reverse_iterator(digits + n), std::make_reverse_iterator(digits));
}

}  // namespace

bool is_integer_literal(std::string_view text) {
  // Prefixed forms take no sign and need at least one digit after the prefix. "0x" alone is too
  // short and falls through to the decimal check, where it fails, and so does "+0x1".
  if (text.size() > 2 && text[0] == '0') {
    const std::string_view digits = text.substr(2);
    switch (text[1]) {
      case 'x': return is_digit_run(digits, text::is_hex_digit);
      case 'o': return is_digit_run(digits, is_octal_digit);
      case 'b': return is_digit_run(digits, is_binary_digit);
      default: break;
    }
  }
  return is_unsigned_decimal(strip_sign(text));
}

bool is_float_literal(std::string_view text) {
  const std::string_view body = strip_sign(text);
  // The sign is stripped before this test, so "+inf" and "-nan" pass.
  if (body == "inf" || body == "nan") return true;
  const std::size_t exp = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, exp);
  const std::size_t point = mantissa.find('.');
  // The integer part must not be empty, so ".5" fails. "1." fails on the next check because its
  // fraction is empty.
  if (!is_unsigned_decimal(mantissa.substr(0, point))) return false;
  if (point != std::string_view::npos && !is_digit_run(mantissa.substr(point + 1), text::is_ascii_digit)) return false;
  if (exp != std::string_view::npos && !is_digit_run(strip_sign(body.substr(exp + 1)), text::is_ascii_digit)) return false;
  // Digits with neither a point nor an exponent, such as "12", are an integer, not a float.
  return point != std::string_view::npos || exp != std::string_view::npos;
}

std::optional<std::int64_t> Integer::to_i64() const {
  if (negative_) {
    // The magnitude is negated in 128 bits, so 2^63 becomes the lowest i64 without overflow.
    if (magnitude_ > i64_max + 1) return std::nullopt;
    return static_cast<std::int64_t>(-static_cast<__int128>(magnitude_));
  }
  if (magnitude_ > i64_max) return std::nullopt;
  return static_cast<std::int64_t>(magnitude_);
}

std::optional<std::uint64_t> Integer::to_u64() const {
  // A negative zero, as from "-0", is accepted as 0.
  if (negative_ && magnitude_ != 0) return std::nullopt;
  if (magnitude_ > u64_max) return std::nullopt;
  return static_cast<std::uint64_t>(magnitude_);
}

std::string Integer::to_string() const {
  std::string digits = u128_to_string(magnitude_);
  return negative_ && magnitude_ != 0 ? "-" + digits : digits;
}

std::optional<Integer> Integer::decode(std::string_view literal) {
  unsigned base = 10;
  bool negative = false;
  std::string_view digits = literal;
  // A prefixed literal takes no sign, so the sign is only looked at when there is no prefix.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'o' || digits[1] == 'b')) {
    base = digits[1] == 'x' ? 16 : digits[1] == 'o' ? 8 : 2;
    digits.remove_prefix(2);
  } else if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  unsigned __int128 magnitude = 0;
  for (char c : digits) {
    if (c == '_') continue;
    const auto digit = static_cast<unsigned>(text::hex_digit_value(c));
    // This test holds exactly when `magnitude * base + digit` would exceed 128 bits, so it rejects
    // the value before the arithmetic can wrap.
    if (magnitude > (u128_max - digit) / base) return std::nullopt;
    magnitude = magnitude * base + digit;
  }
  // Negative zero skips this branch and is stored as a non-negative 0.
  if (negative && magnitude != 0) {
    if (magnitude <= i64_max + 1) return Integer(Width::i64, true, magnitude);
    if (magnitude <= i128_max + 1) return Integer(Width::i128, true, magnitude);
    return std::nullopt;
  }
  // This picks the narrowest width: 2^63 becomes u64 and 2^64 becomes i128.
  if (magnitude <= i64_max) return Integer(Width::i64, false, magnitude);
  if (magnitude <= u64_max) return Integer(Width::u64, false, magnitude);
  if (magnitude <= i128_max) return Integer(Width::i128, false, magnitude);
  return Integer(Width::u128, false, magnitude);
}

std::optional<double> decode_float(std::string_view literal) {
  const bool negative = !literal.empty() && literal.front() == '-';
  const std::string_view body = strip_sign(literal);
  if (body == "inf") return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (body == "nan") return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();

  // `std::from_chars` does not accept a leading '+', so the sign is stripped and only '-' is added
  // back. Underscores are dropped as well.
  std::string text;
  text.reserve(literal.size());
  if (negative) text.push_back('-');
  for (char c : body) {
    if (c != '_') text.push_back(c);
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(value)) return value;
  // Text that is invalid or only partly read gives no value. Only out-of-range text goes on to the
  // overflow-or-underflow test below.
  if (ec != std::errc::result_out_of_range) return std::nullopt;

  // Out of range either way: tell overflow from underflow by the decimal
  // exponent of the first significant digit.
  const std::size_t exp_at = text.find_first_of("eE");
  const std::string_view mantissa = std::string_view(text).substr(0, exp_at);
  long long exponent = 0;
  if (exp_at != std::string::npos) {
    // Exponent digits beyond what a long long holds only push further out.
    const std::string_view digits = strip_sign(std::string_view(text).substr(exp_at + 1));
    // The exponent stops growing once it reaches a billion, which is enough to decide the result
    // without overflowing a `long long`.
    for (char c : digits) exponent = exponent < 1'000'000'000 ? exponent * 10 + (c - '0') : exponent;
    if (text[exp_at + 1] == '-') exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return negative ? -0.0 : 0.0;
  // `magnitude` is the decimal place of the first significant digit: 3 for "123.4", and -2 for
  // "0.001" (first = 4, int_end = 1).
  long long magnitude = first < int_end ? static_cast<long long>(int_end - first)
                                        : -static_cast<long long>(first - int_end - 1);
  // For "1e400" the sum is 1 + 400 > 0, an overflow, so no value is returned. For "0.001e-400" it
  // is -402, an underflow, which becomes a signed zero.
  if (magnitude + exponent > 0) return std::nullopt;
  return negative ? -0.0 : 0.0;
}

std::string plain_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back, in scientific form, then spread out
  // without an exponent.
  char buffer[64];
  // With no precision given, `std::to_chars` writes the shortest digits that read back, for
  // example "1.2345e+03".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const bool negative = text.front() == '-';
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // `std::from_chars` for int rejects a '+', so that sign is skipped, while a '-' is parsed.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);

  std::string out = negative ? "-" : "";
  // Worked cases: "1.2345e+03" gives digits "12345" and point 4, so "1234.5". 1e-3 gives point -2,
  // so "0.001". 1e20 gives "1" followed by 20 zeros.
  const long point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // Whole numbers come out without a decimal point, so 100.0 prints as "100".
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace vorn::toml
