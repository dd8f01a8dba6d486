#pragma once
// The store keeps bytes in std::string, as the file system hands them over;
// the frame's codecs and digests take spans of uint8_t. These view one as the
// other without copying.

#include <cstdint>
#include <span>
#include <string_view>

namespace vorn::harness {

inline std::span<const std::uint8_t> byte_view(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

inline std::string_view char_view(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace vorn::harness
