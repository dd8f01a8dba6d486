#pragma once
// The retry loop driven from a runtime task: each attempt is awaited, and the
// delay between attempts is a runtime timer, so a waiting call holds no
// thread. Stopping the task during the delay ends the call there.

#include <algorithm>
#include <chrono>
#include <expected>
#include <utility>

#include "platform/runtime/runtime.hpp"
#include "vorn-inference/src/retry.hpp"

namespace vorn::inference {

// A retry delay as a sleep of the runtime's clock; settings may ask for more
// than the clock can count, which is as good as forever.
inline rt::Clock::duration retry_sleep(Millis delay) {
  using std::chrono::milliseconds;
  constexpr auto longest = std::chrono::duration_cast<milliseconds>(std::chrono::hours(24 * 365 * 100));
  const auto capped = std::min<std::uint64_t>(delay.count(), static_cast<std::uint64_t>(longest.count()));
  return milliseconds(static_cast<milliseconds::rep>(capped));
}

// Runs `attempt()` (a task yielding std::expected<T, core::ErrorChain>) until
// it succeeds or RetryLoop gives up; the last error is returned unchanged.
template <class T, class Attempt>
rt::Task<std::expected<T, core::ErrorChain>> retried(RetryPolicy policy, Attempt attempt) {
  RetryLoop loop(policy);
  for (;;) {
    std::expected<T, core::ErrorChain> outcome = co_await attempt();
    if (outcome) co_return outcome;
    const std::optional<Millis> delay = loop.after_failure(outcome.error());
    if (!delay) co_return outcome;
    co_await rt::sleep_for(retry_sleep(*delay));
  }
}

}  // namespace vorn::inference
