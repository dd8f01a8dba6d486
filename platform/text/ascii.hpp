#pragma once
// ASCII character classes shared by every reader of digits: the JSON and TOML
// readers, identifiers, URL hosts and test fixtures. Locale-free on purpose:
// the formats these read define their digits as ASCII bytes.

namespace vorn::text {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

}  // namespace vorn::text
