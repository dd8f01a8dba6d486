/*
 * Converts between hex text and bytes for test fixtures: from_hex reads digits in pairs, high
 * digit first, skipping spaces and throwing std::invalid_argument on a bad digit or an odd digit
 * count, and to_hex writes two lowercase digits per byte.
 */
#include "platform/testing/hex.hpp"

#include <stdexcept>

#include "platform/text/ascii.hpp"

namespace vorn::testing {
namespace {

int nibble(char c) {
  const int value = text::hex_digit_value(c);
  if (value < 0) throw std::invalid_argument("bad hex digit in fixture");
  return value;
}

}  // namespace

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // -1 means no high digit is pending, so a space may fall inside a pair: "a b" gives the single
  // byte 0xab.
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    if (high < 0) {
      high = nibble(c);
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | nibble(c)));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex fixture");
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

std::string repeat_hex(std::string_view hex, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += hex;
  return out;
}

}  // namespace vorn::testing
