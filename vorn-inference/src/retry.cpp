/*
 * After each failed attempt, the error's class decides whether the call goes on. Every retry
 * increments the count, takes the backoff delay for that retry number and logs a warning before
 * the delay is returned. Errors classed as context overflow or fatal end the call at once.
 */
#include "vorn-inference/src/retry.hpp"

#include <string>
#include <vector>

#include "platform/diag/diag.hpp"
#include "vorn-inference/src/failure_class.hpp"

namespace vorn::inference {
namespace {

constexpr std::string_view kTarget = "vorn_core::retry";

}  // namespace

std::optional<Millis> RetryLoop::after_failure(const core::ErrorChain& error) {
  switch (classify_inference_error(error)) {
    case RetryClass::retryable:
      if (retries_ < policy_.max_retries) return retry(error);
      return std::nullopt;
    case RetryClass::identity_recovery: {
      // std::exchange marks the single identity recovery as spent the first time it is seen, so a
      // second identity change ends the call even when retries remain.
      const bool already_used = std::exchange(identity_retry_used_, true);
      if (!already_used && retries_ < policy_.max_retries) return retry(error);
      if (diag::enabled()) {
        diag::emit(kTarget, diag::Level::warn, "stream identity recovery exhausted",
                   {{"attempt", std::to_string(std::uint64_t{retries_} + 1)}, {"error", error.display()}});
      }
      return std::nullopt;
    }
    case RetryClass::context_overflow:
    case RetryClass::fatal:
      return std::nullopt;
  }
  return std::nullopt;
}

Millis RetryLoop::retry(const core::ErrorChain& error) {
  ++retries_;
  // retries_ has just been incremented, so the first retry asks backoff_delay for attempt 1, which
  // is the base delay before jitter.
  const Millis delay = backoff_delay(policy_, retries_);
  if (diag::enabled()) {
    diag::emit(kTarget, diag::Level::warn, "retrying inference request",
               {{"attempt", std::to_string(retries_)},
                {"delay_ms", std::to_string(delay.count())},
                {"error", error.display()}});
  }
  return delay;
}

}  // namespace vorn::inference
