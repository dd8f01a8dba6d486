#pragma once
// The retry loop around one chat completion: run the whole exchange, and
// after a transient failure wait and run it again from nothing, at most
// 1 + max_retries attempts in all. The error returned when the loop gives up
// is the last attempt's, unchanged.
//
// The decisions live in RetryLoop, apart from running and waiting, so one
// loop serves any way of running an attempt: an asynchronous exchange drives
// it from its task, awaiting each attempt and a runtime timer.

#include <cstdint>
#include <optional>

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

}  // namespace vorn::inference
