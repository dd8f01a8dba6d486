#pragma once
// BLAKE3-256 in its default (unkeyed) mode, from the official C implementation.

#include <array>
#include <cstdint>
#include <span>

namespace vorn::frame {

using Blake3Digest = std::array<std::uint8_t, 32>;

Blake3Digest blake3_256(std::span<const std::uint8_t> bytes);

}  // namespace vorn::frame
