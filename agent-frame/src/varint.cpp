/*
 * Reads and writes multiformats unsigned varints; reading accepts only the shortest encoding of a
 * value that fits in 64 bits.
 */
#include "agent-frame/src/varint.hpp"

namespace vorn::frame {

std::expected<UvarintRead, VarintFault> read_uvarint(std::span<const std::uint8_t> input) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < input.size() && i < kMaxUvarintBytes; ++i) {
    const std::uint8_t byte = input[i];
    // The tenth byte may only carry bit 63.
    if (i == kMaxUvarintBytes - 1 && byte > 1) return std::unexpected(VarintFault::Malformed);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      // 0x80 0x00 spells 0 in two bytes instead of one, so a final zero byte after other bytes is
      // refused.
      if (byte == 0 && i > 0) return std::unexpected(VarintFault::Malformed);
      return UvarintRead{value, i + 1};
    }
  }
  // Only reached when the input ends first: a tenth byte either fails above or ends the loop.
  return std::unexpected(VarintFault::Truncated);
}

std::size_t write_uvarint(std::uint8_t* out, std::uint64_t value) {
  std::size_t size = 0;
  while (value >= 0x80) {
    out[size++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[size++] = static_cast<std::uint8_t>(value);
  return size;
}

}  // namespace vorn::frame
