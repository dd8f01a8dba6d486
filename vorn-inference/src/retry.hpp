#pragma once
// The retry loop around one chat completion: run the whole exchange, and
// after a transient failure wait and run it again from nothing, at most
// 1 + max_retries attempts in all. The error returned when the loop gives up
// is the last attempt's, unchanged.
//
// The decisions live in RetryLoop, apart from running and waiting, so one
// loop serves any way of running an attempt: with_retry below runs attempts
// and waits in the calling thread; an asynchronous exchange drives the same
// RetryLoop from its task, awaiting each attempt and a runtime timer instead.

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "vorn-core/src/error_chain.hpp"
#include "vorn-inference/src/retry_policy.hpp"

namespace vorn::inference {

// The state of one call: the retries made so far and whether its one
// identity recovery is spent. Warnings go to the diagnostic target
// "vorn_core::retry": "retrying inference request" (attempt, delay_ms, error)
// before each retry, and "stream identity recovery exhausted" (attempt,
// error) when an identity change ends the call.
class RetryLoop {
 public:
  explicit RetryLoop(const RetryPolicy& policy) : policy_(policy) {}

  // After a failed attempt: the delay to wait before the next attempt, or
  // nothing when the call ends with this error.
  std::optional<Millis> after_failure(const core::ErrorChain& error);

  std::uint32_t retries() const noexcept { return retries_; }

 private:
  Millis retry(const core::ErrorChain& error);

  RetryPolicy policy_;
  std::uint32_t retries_ = 0;
  bool identity_retry_used_ = false;
};

// Runs `attempt` (returning std::expected<T, core::ErrorChain>) until it
// succeeds or the loop gives up; `wait(Millis)` sleeps between attempts. A
// failed attempt's error is dropped once the wait is over.
template <class Attempt, class Wait>
std::invoke_result_t<Attempt&> with_retry(const RetryPolicy& policy, Attempt&& attempt, Wait&& wait) {
  RetryLoop loop(policy);
  for (;;) {
    std::invoke_result_t<Attempt&> outcome = attempt();
    if (outcome) return outcome;
    const std::optional<Millis> delay = loop.after_failure(outcome.error());
    if (!delay) return outcome;
    wait(*delay);
  }
}

}  // namespace vorn::inference
