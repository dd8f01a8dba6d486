#pragma once
// Bytes from the system random source, for names and identifiers that must
// not repeat.

#include <cstdint>
#include <expected>
#include <span>

#include "platform/fs/error.hpp"

namespace vorn::fs {

// Fills `bytes` whole, reading again after a short or interrupted read.
std::expected<void, OsError> fill_system_random(std::span<std::uint8_t> bytes);

}  // namespace vorn::fs
