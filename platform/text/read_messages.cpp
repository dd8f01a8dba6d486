/*
 * Builds each reader's failure message with fmt::format from parts the caller has already
 * described. Found texts come from the found_* functions and expectations from record_expectation
 * or record_length_expectation. Lists of accepted keys and variants are rendered by
 * alternatives_text.
 */
#include "platform/text/read_messages.hpp"

#include <fmt/format.h>

#include "platform/text/alternatives.hpp"

namespace vorn::text::read_message {

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::uint64_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  // An empty list gets its own wording; otherwise keys {"a", "b"} give "unknown field `x`,
  // expected `a` or `b`".
  if (keys.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, alternatives_text(keys));
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  if (words.empty()) return fmt::format("unknown variant `{}`, there are no variants", word);
  // Same pattern as unknown_field: three words give "expected one of `a`, `b`, `c`".
  return fmt::format("unknown variant `{}`, expected {}", word, alternatives_text(words));
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string record_expectation(std::string_view kind, std::string_view name) {
  return fmt::format("{} {}", kind, name);
}

std::string record_length_expectation(std::string_view kind, std::string_view name, std::size_t fields) {
  // Only a count of exactly 1 drops the "s": 0 and 2 give "elements", as in "struct Usage with 2
  // elements".
  return fmt::format("{} {} with {} element{}", kind, name, fields, fields == 1 ? "" : "s");
}

std::string found_boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string found_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

// Gives the same wording as found_unsigned, so the sign shows only in the number: -5 gives
// "integer `-5`".
std::string found_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }

std::string found_float(std::string_view text) { return fmt::format("floating point `{}`", text); }

// The quoted text is inserted as given, and no quotes are added here.
std::string found_string(std::string_view quoted) { return fmt::format("string {}", quoted); }

}  // namespace vorn::text::read_message
