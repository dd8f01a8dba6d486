/*
 * Builds the found-value half of read error messages. It hands the wording to the shared
 * text::read_message helpers and adds the TOML forms for wide integers, floats and strings.
 */
#include "platform/toml/describe.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/text/quote.hpp"
#include "platform/text/read_messages.hpp"

namespace vorn::toml {

std::string describe_boolean(bool value) { return text::read_message::found_boolean(value); }

std::string describe_integer(std::int64_t value) { return text::read_message::found_signed(value); }

std::string describe_unsigned(std::uint64_t value) { return text::read_message::found_unsigned(value); }

std::string describe_integer(const Integer& value) {
  // i64 and u64 read as plain integers; only the two 128-bit widths carry a suffix.
  switch (value.width()) {
    case Integer::Width::i64:
    case Integer::Width::u64: return fmt::format("integer `{}`", value.to_string());
    case Integer::Width::i128: return fmt::format("integer `{}` as i128", value.to_string());
    case Integer::Width::u128: return fmt::format("integer `{}` as u128", value.to_string());
  }
  return {};
}

std::string describe_float(double value) {
  std::string literal = plain_float_text(value);
  // isfinite leaves inf and NaN untouched; "2" becomes "2.0", while "1.5" already has its point.
  if (std::isfinite(value) && literal.find('.') == std::string::npos) literal += ".0";
  return text::read_message::found_float(literal);
}

// Found strings show every control character but \n, \r and \t as \u{hex}, NUL included.
std::string describe_string(std::string_view value) {
  return text::read_message::found_string(text::debug_quoted(value, text::NulEscape::hex));
}

}  // namespace vorn::toml
