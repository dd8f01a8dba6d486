#include "vorn-core/src/load/unique_token.hpp"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include <fmt/format.h>

namespace vorn::core::load {
namespace {

std::atomic<std::uint64_t> unique_token_counter{0};

// A clock set before the epoch reads as 0. 64 bits of nanoseconds last until
// the year 2554.
std::uint64_t nanoseconds_since_epoch() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

std::string unique_token() {
  const std::uint64_t counter = unique_token_counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("{}-{}-{}", ::getpid(), nanoseconds_since_epoch(), counter);
}

}  // namespace vorn::core::load
