#pragma once
// The navigation time charged to one turn, as seconds and nanoseconds so the
// largest budget a contract can name (max_elapsed_ms up to 2^64 - 1) still
// compares exactly. Additions saturate at the largest duration.

#include <chrono>
#include <cstdint>
#include <tuple>

namespace vorn::harness {

struct TurnElapsed {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000

  static TurnElapsed of_millis(std::uint64_t millis) {
    return {millis / 1000, static_cast<std::uint32_t>(millis % 1000 * 1'000'000)};
  }

  // Adds a non-negative duration (a negative one counts 0).
  void add(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return;
    const auto count = static_cast<std::uint64_t>(duration.count());
    add({count / 1'000'000'000, static_cast<std::uint32_t>(count % 1'000'000'000)});
  }
  void add(TurnElapsed other) {
    std::uint64_t carry = 0;
    std::uint32_t nanos_sum = nanos + other.nanos;
    if (nanos_sum >= 1'000'000'000) {
      nanos_sum -= 1'000'000'000;
      carry = 1;
    }
    std::uint64_t seconds_sum = 0;
    if (__builtin_add_overflow(seconds, other.seconds, &seconds_sum) ||
        __builtin_add_overflow(seconds_sum, carry, &seconds_sum)) {
      *this = {UINT64_MAX, 999'999'999};
      return;
    }
    *this = {seconds_sum, nanos_sum};
  }

  // Strictly more than `max_elapsed_ms` milliseconds.
  bool exceeds(std::uint64_t max_elapsed_ms) const {
    const TurnElapsed budget = of_millis(max_elapsed_ms);
    return std::tie(seconds, nanos) > std::tie(budget.seconds, budget.nanos);
  }
};

}  // namespace vorn::harness
