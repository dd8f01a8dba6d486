#pragma once
// The time charge around one navigation call of a turn (a catalog, a
// projection, a re-read): refused at once when the turn's time is already
// spent; afterwards the call's own time is charged, and a turn that ran out
// meanwhile turns any result into the elapsed failure.

#include <chrono>
#include <cstdint>
#include <expected>

#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/session.hpp"

namespace vorn::harness {

class NavigationCharge {
 public:
  // `elapsed` is the turn's navigation time, charged against `max_elapsed_ms`
  // by `clock`; both must outlive the charge.
  static std::expected<NavigationCharge, HarnessError> open(TurnElapsed& elapsed, const SessionClock& clock,
                                                            std::uint64_t max_elapsed_ms) {
    if (elapsed.exceeds(max_elapsed_ms)) return std::unexpected(elapsed_error());
    return NavigationCharge(elapsed, clock, max_elapsed_ms);
  }
  template <class T>
  std::expected<T, HarnessError> close(std::expected<T, HarnessError> result) {
    elapsed_->add(clock_->elapsed() - started_);
    if (elapsed_->exceeds(max_elapsed_ms_)) return std::unexpected(elapsed_error());
    return result;
  }

 private:
  NavigationCharge(TurnElapsed& elapsed, const SessionClock& clock, std::uint64_t max_elapsed_ms)
      : elapsed_(&elapsed), clock_(&clock), max_elapsed_ms_(max_elapsed_ms), started_(clock.elapsed()) {}
  static HarnessError elapsed_error() { return HarnessError::budget("navigation elapsed time"); }

  TurnElapsed* elapsed_;
  const SessionClock* clock_;
  std::uint64_t max_elapsed_ms_;
  std::chrono::nanoseconds started_;
};

}  // namespace vorn::harness
