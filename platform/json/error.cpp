#include "platform/json/error.hpp"

#include <fmt/format.h>

#include "platform/json/writer.hpp"
#include "platform/text/alternatives.hpp"
#include "platform/text/quote.hpp"

namespace vorn::json {

std::string Error::display() const {
  if (!has_position()) return message_;
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

namespace message {

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_field(std::string_view field, std::span<const std::string_view> expected_fields) {
  if (expected_fields.empty()) return fmt::format("unknown field `{}`, there are no fields", field);
  return fmt::format("unknown field `{}`, expected {}", field, text::alternatives_text(expected_fields));
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected_variants) {
  if (expected_variants.empty()) return fmt::format("unknown variant `{}`, there are no variants", variant);
  return fmt::format("unknown variant `{}`, expected {}", variant, text::alternatives_text(expected_variants));
}

std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string duplicate_field(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

std::string found_boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string found_unsigned(unsigned long long value) { return fmt::format("integer `{}`", value); }

std::string found_signed(long long value) { return fmt::format("integer `{}`", value); }

std::string found_float(double value) {
  std::string out = "floating point `";
  append_float(out, value, FloatStyle::plus_exponent);
  out += '`';
  return out;
}

std::string found_string(std::string_view text) { return "string " + text::debug_quoted(text); }

}  // namespace message
}  // namespace vorn::json
