#pragma once
// Hex fixtures for byte-exact tests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::testing {

// Hex digits to bytes; spaces are ignored so fixtures can be grouped.
std::vector<std::uint8_t> from_hex(std::string_view hex);

std::string to_hex(std::span<const std::uint8_t> bytes);

// `count` copies of the hex fixture `hex`.
std::string repeat_hex(std::string_view hex, std::size_t count);

}  // namespace vorn::testing
