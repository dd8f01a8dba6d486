#pragma once
// Unsigned varints as multiformats writes them: seven bits per byte, least
// significant group first, the high bit set on every byte but the last.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace vorn::frame {

// A 64-bit value never takes more than this many bytes.
inline constexpr std::size_t kMaxUvarintBytes = 10;

enum class VarintFault {
  Truncated,  // the input ends inside the varint
  Malformed,  // a superfluous zero group, or more than 64 bits
};

struct UvarintRead {
  std::uint64_t value;
  std::size_t size;  // bytes consumed
};

// Reads one minimal varint from the front of `input`.
std::expected<UvarintRead, VarintFault> read_uvarint(std::span<const std::uint8_t> input);

// Writes the varint of `value` to `out`, which has room for kMaxUvarintBytes;
// returns the number of bytes written.
std::size_t write_uvarint(std::uint8_t* out, std::uint64_t value);

}  // namespace vorn::frame
