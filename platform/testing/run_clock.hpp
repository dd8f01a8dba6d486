#pragma once
// A RunClock for tests of the command runner. Its time moves only by what the
// runner waits: the whole pause of each poll, and the whole of a wait that
// runs out. So a deadline and the readers' grace fall at exact readings
// however loaded the machine is, and a test asserts them as readings rather
// than bounding real time. The waits themselves are real (a pause still ends
// when the child does, a wait when the reader finishes), so the command runs
// as it would.

#include <algorithm>
#include <chrono>

#include "platform/process/group_run.hpp"

namespace vorn::testing {

class TestRunClock final : public process::RunClock {
 public:
  time_point now() override { return now_; }

  void await_exit(process::Child& child, std::chrono::nanoseconds limit) override {
    child.await_exit(limit);
    now_ += limit;
  }

  bool await(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, time_point until,
             const std::function<bool()>& done) override {
    const auto remaining = std::max(until - now_, time_point::duration::zero());
    if (signal.wait_for(lock, remaining, done)) return true;
    now_ = std::max(now_, until);
    ++waits_run_out_;
    return false;
  }

  // The time the runner has waited so far.
  std::chrono::nanoseconds elapsed() const { return now_ - time_point(); }
  // The reader waits that ended by running out of time.
  int waits_run_out() const { return waits_run_out_; }

 private:
  time_point now_{};
  int waits_run_out_ = 0;
};

}  // namespace vorn::testing
