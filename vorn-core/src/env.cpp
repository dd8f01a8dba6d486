/*
 * Reads environment variables as optional text or unsigned numbers: env_u64 chains env_text into
 * parse_unsigned_setting, so every failure along the way ends as std::nullopt.
 */
#include "vorn-core/src/env.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace vorn::core {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::uint64_t> parse_unsigned_setting(std::string_view value, std::uint64_t max) {
  std::string_view digits = text::trim(value);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars takes no sign for unsigned types, so a second "+" or a "-" fails here.
  if (digits.empty() || !text::is_ascii_digit(digits.front())) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The end check rejects trailing text such as "12abc" or "1 2", and from_chars reports overflow
  // past 64 bits as an error. For example, " +42 " gives 42, while "+-1" and "-1" give nothing.
  if (error != std::errc() || end != digits.data() + digits.size() || number > max) return std::nullopt;
  return number;
}

std::optional<std::uint64_t> env_u64(const char* name) {
  const auto value = env_text(name);
  if (!value) return std::nullopt;
  // With the full 64-bit maximum, only from_chars overflow limits the value.
  return parse_unsigned_setting(*value, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace vorn::core
