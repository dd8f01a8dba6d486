#pragma once
// The time charge around one navigation call of a turn (a catalog, a
// projection, a re-read): refused at once when the turn's time is already
// spent; afterwards the call's own time is charged, and a turn that ran out
// meanwhile turns any result into the elapsed failure.

#include <chrono>
#include <expected>

#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/session.hpp"

namespace vorn::harness {

class NavigationCharge {
 public:
  static std::expected<NavigationCharge, HarnessError> open(Session& session) {
    if (session.turn().elapsed.exceeds(session.config().max_elapsed_ms)) return std::unexpected(elapsed_error());
    return NavigationCharge(session);
  }
  template <class T>
  std::expected<T, HarnessError> close(std::expected<T, HarnessError> result) {
    TurnElapsed& elapsed = session_->turn().elapsed;
    elapsed.add(session_->clock().elapsed() - started_);
    if (elapsed.exceeds(session_->config().max_elapsed_ms)) return std::unexpected(elapsed_error());
    return result;
  }

 private:
  explicit NavigationCharge(Session& session) : session_(&session), started_(session.clock().elapsed()) {}
  static HarnessError elapsed_error() { return HarnessError::budget("navigation elapsed time"); }

  Session* session_;
  std::chrono::nanoseconds started_;
};

}  // namespace vorn::harness
