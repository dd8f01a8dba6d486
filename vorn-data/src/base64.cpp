/*
 * Encodes bytes as Base64 text: each full three-byte group becomes four alphabet characters, and a
 * trailing one or two bytes become two or three characters padded with "=" to four, so the output
 * is always 4 × ceil(n / 3) long.
 */
#include "vorn-data/src/base64.hpp"

#include <cstdint>

namespace vorn::data {

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // For 5 bytes this reserves (5 + 2) / 3 × 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Reading the bytes as unsigned keeps values of 0x80 and above from sign-extending into the high
  // bits of the group.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(alphabet[(group >> 6) & 63]);
    out.push_back(alphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // "M" (0x4D) gives the group 0x4D0000, whose six-bit pieces 19 and 16 encode to "TQ==".
    std::uint32_t group = std::uint32_t{data[i]} << 16;
    if (rest == 2) group |= std::uint32_t{data[i + 1]} << 8;
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace vorn::data
