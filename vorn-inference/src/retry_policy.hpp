#pragma once
// The retry settings each local backend holds, fixed when it is constructed:
// defaults overlaid by the environment, and the delay before each retry,
// doubling from the base up to the cap, optionally jittered.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vorn::inference {

// Whole milliseconds, unsigned: settings may name up to 2^64 - 1 of them.
using Millis = std::chrono::duration<std::uint64_t, std::milli>;

struct RetryPolicy {
  Millis base_delay{500};   // before the first retry
  Millis max_delay{8000};   // cap of every delay; a base above it makes every delay the cap
  std::uint32_t max_retries = 4;  // attempts allowed after the first
  bool jitter = true;
};

// `policy` with the environment laid over it, in this order:
//   VORN_HTTP_MAX_RETRIES      unsigned 32-bit decimal
//   VORN_HTTP_BACKOFF_BASE_MS  unsigned 64-bit decimal
//   VORN_HTTP_BACKOFF_MAX_MS   unsigned 64-bit decimal
//   VORN_HTTP_JITTER           off when "false", "off" or "0" (trimmed, any ASCII case), else on
// Numbers are trimmed and may carry one "+". An unset variable, one that is
// not UTF-8 or a malformed number leaves its field as it was, silently.
RetryPolicy retry_policy_from_env(RetryPolicy policy);

// The pseudo-random source of jitter: a Weyl sequence (an atomic add of the
// golden-ratio constant) put through a xorshift64* output step. The state 0
// means unseeded; the first draw seeds it from the nanoseconds of the wall
// clock's current second. Relaxed atomics and no lock: one fetch-and-add per
// draw, so concurrent draws never take the same step, and two threads that
// both seed simply leave the later seed.
class JitterState {
 public:
  constexpr JitterState() = default;
  explicit constexpr JitterState(std::uint64_t state) : state_(state) {}
  JitterState(const JitterState&) = delete;
  JitterState& operator=(const JitterState&) = delete;

  std::uint64_t next() noexcept;
  std::uint64_t state() const noexcept { return state_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> state_{0};
};

// The one state shared by every backend and call in the process.
JitterState& process_jitter() noexcept;

// The delay before retry number `attempt` (1 for the first retry):
// base × 2^min(attempt - 1, 31), saturating, at most the cap; with jitter a
// delay d > 0 becomes a value from ⌊d/2⌋ to d. A zero delay or jitter off
// leaves the jitter state untouched.
Millis backoff_delay(const RetryPolicy& policy, std::uint32_t attempt, JitterState& jitter = process_jitter());

}  // namespace vorn::inference
