/*
 * Lays environment settings over a RetryPolicy and computes each retry's delay. The delay doubles
 * from the base up to the cap, and with jitter it is a pseudo-random pick from the upper half. The
 * random draws come from one lock-free state shared by the whole process.
 */
#include "vorn-inference/src/retry_policy.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-core/src/env.hpp"

namespace vorn::inference {
namespace {

constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

std::uint64_t nanoseconds_into_second() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Only the nanoseconds within the current second are kept, so the seed input is below 10^9; a
  // clock reading before the epoch gives 0.
  return nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds % 1'000'000'000);
}

bool jitter_setting(std::string_view value) {
  const std::string word = text::ascii_lowercase(text::trim(value));
  return !(word == "false" || word == "off" || word == "0");
}

constinit JitterState process_state;

}  // namespace

RetryPolicy retry_policy_from_env(RetryPolicy policy) {
  if (const auto value = core::env_text("VORN_HTTP_MAX_RETRIES")) {
    if (const auto number = core::parse_unsigned_setting(*value, std::numeric_limits<std::uint32_t>::max())) {
      policy.max_retries = static_cast<std::uint32_t>(*number);
    }
  }
  if (const auto number = core::env_u64("VORN_HTTP_BACKOFF_BASE_MS")) policy.base_delay = Millis(*number);
  if (const auto number = core::env_u64("VORN_HTTP_BACKOFF_MAX_MS")) policy.max_delay = Millis(*number);
  if (const auto value = core::env_text("VORN_HTTP_JITTER")) policy.jitter = jitter_setting(*value);
  return policy;
}

std::uint64_t JitterState::next() noexcept {
  if (state_.load(std::memory_order_relaxed) == 0) {
    // OR-ing in 1 makes the seed odd and therefore nonzero, so the state no longer reads as
    // unseeded.
    state_.store((nanoseconds_into_second() ^ kGoldenGamma) | 1, std::memory_order_relaxed);
  }
  // fetch_add returns the value before the add, so concurrent draws each get a distinct Weyl step
  // to mix.
  std::uint64_t x = state_.fetch_add(kGoldenGamma, std::memory_order_relaxed);
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x * 0x2545F4914F6CDD1DULL;
}

JitterState& process_jitter() noexcept { return process_state; }

Millis backoff_delay(const RetryPolicy& policy, std::uint32_t attempt, JitterState& jitter) {
  const std::uint64_t base_ms = policy.base_delay.count();
  const std::uint64_t max_ms = policy.max_delay.count();
  // With base 500 and cap 8000: attempt 1 shifts by 0 and gives 500, attempt 3 gives 2000, and
  // attempt 6 would give 16000, which is cut to 8000. Attempt 0 is treated like attempt 1, and
  // shifts stop at 31.
  const unsigned shift = attempt == 0 ? 0 : std::min<std::uint32_t>(attempt - 1, 31);
  // If base exceeds max >> shift, the shift would lose bits. The delay saturates at the maximum
  // instead, and the cap below then lowers it.
  std::uint64_t delay = base_ms > (std::numeric_limits<std::uint64_t>::max() >> shift)
                            ? std::numeric_limits<std::uint64_t>::max()
                            : base_ms << shift;
  delay = std::min(delay, max_ms);
  if (delay > 0 && policy.jitter) {
    const std::uint64_t half = delay / 2;
    // The pick lies between half and delay inclusive. For delay 8000, half is 4000 and the modulus
    // 4001 gives 4000..8000; for delay 1 it gives 0 or 1.
    delay = half + jitter.next() % (delay - half + 1);
  }
  return Millis(delay);
}

}  // namespace vorn::inference
