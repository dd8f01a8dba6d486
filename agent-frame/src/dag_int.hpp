#pragma once
// A DAG-CBOR integer as the reader reads it and the writer writes it.

#include <cstdint>
#include <limits>
#include <optional>

namespace vorn::frame {

// An integer from -2^64 to 2^64-1, held as CBOR holds it: a sign and the head
// argument (the value itself, or -1 minus the value when negative).
struct DagInt {
  bool negative = false;
  std::uint64_t argument = 0;

  static DagInt from(std::int64_t value) {
    return value < 0 ? DagInt{true, static_cast<std::uint64_t>(-(value + 1))} : DagInt{false, static_cast<std::uint64_t>(value)};
  }
  // The value as a signed 64-bit integer, when it fits.
  std::optional<std::int64_t> to_signed() const {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (argument > kMax) return std::nullopt;
    const auto magnitude = static_cast<std::int64_t>(argument);
    return negative ? -1 - magnitude : magnitude;
  }

  friend bool operator==(const DagInt&, const DagInt&) = default;
};

}  // namespace vorn::frame
