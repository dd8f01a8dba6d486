/*
 * Recognizes and converts number text in CSV cells. parse_integer_cell builds the magnitude digit
 * by digit and rejects any overflow past the signed 64-bit range. is_real_cell checks real syntax
 * only. real_cell_value converts with from_chars and, when that fails on a valid cell, chooses
 * infinity or zero from the decimal exponent of the first significant digit. take_sign strips one
 * leading sign for all three.
 */
#include "vorn-data/src/cell_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text/ascii.hpp"

namespace vorn::data {
namespace {

// Splits off an optional sign; returns whether it was a minus.
bool take_sign(std::string_view& text) {
  // Only one sign is taken, so "+-5" leaves "-5", which the digit checks then reject.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    const bool negative = text.front() == '-';
    text.remove_prefix(1);
    return negative;
  }
  return false;
}

}  // namespace

std::optional<std::int64_t> parse_integer_cell(std::string_view cell) {
  const bool negative = take_sign(cell);
  // A lone "+" or "-" is not a number.
  if (cell.empty()) return std::nullopt;
  // Accumulate the magnitude; the negative range reaches one further.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (char c : cell) {
    if (!text::is_ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // After 922337203685477580 with limit 2^63 - 1, the digit 7 gives (limit - 7) / 10 =
    // 922337203685477580 and is accepted, while 8 gives ...579 and is rejected.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Unsigned negation wraps, and the modular conversion to int64 turns a magnitude of 2^63 into
  // INT64_MIN.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

bool is_real_cell(std::string_view cell) {
  take_sign(cell);
  if (text::equals_ignoring_ascii_case(cell, "inf") || text::equals_ignoring_ascii_case(cell, "infinity") ||
      text::equals_ignoring_ascii_case(cell, "nan")) {
    return true;
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < cell.size() && text::is_ascii_digit(cell[i])) ++i, ++digits;
  if (i < cell.size() && cell[i] == '.') {
    ++i;
    while (i < cell.size() && text::is_ascii_digit(cell[i])) ++i, ++digits;
  }
  // Rejects "." and "e5", which have no digit in the mantissa.
  if (digits == 0) return false;
  if (i < cell.size() && (cell[i] == 'e' || cell[i] == 'E')) {
    ++i;
    if (i < cell.size() && (cell[i] == '+' || cell[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < cell.size() && text::is_ascii_digit(cell[i])) ++i;
    // An exponent marker needs digits, so "1e" and "1e+" fail.
    if (i == exponent_start) return false;
  }
  return i == cell.size();
}

double real_cell_value(std::string_view cell) {
  const bool negative = take_sign(cell);
  const double sign = negative ? -1.0 : 1.0;
  // Given the precondition, a cell starting with neither a digit nor '.' is one of the inf,
  // infinity or nan words.
  if (!cell.empty() && !text::is_ascii_digit(cell.front()) && cell.front() != '.') {
    // "inf", "infinity" or "nan" (the sign of a NaN does not matter here).
    if (text::ascii_lower(cell.front()) == 'n') return std::numeric_limits<double>::quiet_NaN();
    return sign * std::numeric_limits<double>::infinity();
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  (void)end;
  // The sign was stripped, because from_chars does not accept a leading '+', and it is put back
  // here.
  if (error == std::errc()) return negative ? -value : value;

  // Out of range: decide between overflow and underflow from the decimal
  // exponent of the first significant digit.
  std::int64_t exponent = 0;
  std::size_t i = 0;
  std::int64_t integer_digits = 0;  // significant digits before the point
  std::int64_t leading_zeros = 0;   // zeros after the point before the first significant digit
  bool seen_significant = false;
  while (i < cell.size() && text::is_ascii_digit(cell[i])) {
    if (cell[i] != '0' || seen_significant) {
      seen_significant = true;
      ++integer_digits;
    }
    ++i;
  }
  if (i < cell.size() && cell[i] == '.') {
    ++i;
    while (i < cell.size() && text::is_ascii_digit(cell[i])) {
      if (!seen_significant) {
        if (cell[i] == '0') ++leading_zeros;
        else seen_significant = true;
      }
      ++i;
    }
  }
  if (i < cell.size() && (cell[i] == 'e' || cell[i] == 'E')) {
    ++i;
    std::string_view digits = cell.substr(i);
    const bool exponent_negative = take_sign(digits);
    for (char c : digits) {
      // Growth stops once the exponent reaches 10^9, so very long exponents cannot overflow int64.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  // "1e400" gives 0 + 400 = 400, which is infinity, while "0.001e-400" gives -400 - 2 - 1 = -403,
  // which is zero.
  const std::int64_t magnitude = integer_digits > 0 ? integer_digits - 1 + exponent : exponent - leading_zeros - 1;
  // The sign is kept on zero too, so "-1e-400" yields -0.0.
  return sign * (magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0);
}

}  // namespace vorn::data
