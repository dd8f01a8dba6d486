#pragma once
// The process-wide async runtime: one worker per CPU that runs tasks, timers,
// and a small blocking pool for jobs that may wait on something other than
// the runtime (taking the Python interpreter lock, for one). It is created on
// first use and lives until the process ends (or, in a child of a fork,
// until the child makes its own: fork.hpp); nothing configures it.
//
// Creating it starts its threads, all or none: when one cannot start, those
// started are stopped and joined, the call that needed the runtime fails
// (ensure_runtime says why; spawn throws std::system_error)
// and the next call tries again.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <thread>

#include "platform/runtime/task.hpp"
#include "platform/runtime/thread_start.hpp"

namespace vorn::rt {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The time that every deadline, alarm and sleep of the runtime goes by: the
// steady clock, or a test's ManualClock while one is installed.
Instant now();

// How a spawned task ended.
struct End {
  enum class Kind {
    finished,  // its body returned
    panicked,  // its body threw: `panic` holds the exception
    stopped,   // a stop request dropped it before it finished
  };
  Kind kind;
  std::exception_ptr panic;
};

using Completion = std::move_only_function<void(End)>;

// Starts the runtime unless it runs already.
std::expected<void, ThreadStartError> ensure_runtime();
// Whether it runs (in this process: a child of a fork starts its own).
bool runtime_running() noexcept;

// What each thread of the blocking pool sets up as it starts (a Python thread
// state, for the pool that hands results to Python). Takes effect for a
// runtime started afterwards.
void set_blocking_thread_setup(ThreadSetup setup) noexcept;

// Runs `body` on the workers; `done` is called once, on a worker, after the
// body's frames are gone. With `stop`, a request sent there drops the task at
// its next step (a pending wake-up first). A step of the body (from a resume
// to its next suspension, `done` included) never blocks and never takes the
// interpreter lock: a fork waits for every running step (fork.hpp).
void spawn(Task<void> body, Completion done, std::shared_ptr<StopSource> stop = nullptr);

namespace detail {
// Where a posted run lives, so that posting needs no memory (runtime.cpp).
struct RunSlot {
  static constexpr std::size_t kSize = 128;
  alignas(std::max_align_t) unsigned char bytes[kSize];
  std::atomic<bool> taken{false};
};
}  // namespace detail

// A job of the blocking pool that is posted again and again, at most once at
// a time (the owner keeps count, and forgets a post that a fork left queued
// in the parent): posting it needs no memory, so a thread whose memory ran
// out can still hand work over. The runtime must be running.
class BlockingJob {
 public:
  BlockingJob(void (*run)(void*), void* context) noexcept
      : run_(run), context_(context), generation_(fork::generation()) {}
  BlockingJob(const BlockingJob&) = delete;
  BlockingJob& operator=(const BlockingJob&) = delete;

  void post() noexcept;

 private:
  void (*run_)(void*);
  void* context_;
  detail::RunSlot slot_;
  // The process generation of the last post: a run queued before a fork
  // vanished with the parent's blocking threads, and its slot is free in
  // the child.
  std::uint64_t generation_;
};

// The number of CPUs this process may run on (at least 1). The runtime starts
// one worker for each; other pools of threads that run beside it, such as the
// workspace search's, are sized by it too without starting the runtime.
std::size_t usable_cpu_count();

// A timer for leaves: when a set instant is reached, `target->alarm_rang(token)`
// runs on a worker. Setting it again or destroying it withdraws the earlier
// setting, but a ring already on its way may still arrive: targets compare
// the token with the wait they are in.
class AlarmTarget {
 public:
  virtual void alarm_rang(std::uint64_t token) = 0;

 protected:
  ~AlarmTarget() = default;
};

class Alarm {
 public:
  Alarm();
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  void set(Instant when, std::shared_ptr<AlarmTarget> target, std::uint64_t token);
  void cancel() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {

// The shared state of one sleep: the alarm's ring wakes the sleeping task.
class SleepState final : public AlarmTarget, public std::enable_shared_from_this<SleepState> {
 public:
  void start(Root* root, Instant when);
  void alarm_rang(std::uint64_t token) override;
  // Withdraws the wait: no wake-up after this returns.
  void withdraw() noexcept;

 private:
  std::mutex mutex_;
  Root* root_ = nullptr;
  Alarm alarm_;
};

}  // namespace detail

// `co_await sleep_until(when)` resumes at or after `when`.
class SleepUntil {
 public:
  explicit SleepUntil(Instant when) : when_(when) {}
  SleepUntil(SleepUntil&&) = default;
  ~SleepUntil();

  bool await_ready() const noexcept { return now() >= when_; }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> waiting) {
    Root* root = waiting.promise().root;
    root->suspend_at(waiting);
    state_ = std::make_shared<detail::SleepState>();
    state_->start(root, when_);
  }
  void await_resume() noexcept {}

 private:
  Instant when_;
  std::shared_ptr<detail::SleepState> state_;
};

inline SleepUntil sleep_until(Instant when) { return SleepUntil(when); }
inline SleepUntil sleep_for(Clock::duration length) { return SleepUntil(now() + length); }

// The result of a wait bounded by an instant: the awaited value, or nothing
// when the instant passed first. At a wake-up the awaited operation is looked
// at before the instant, so a value that is ready then is taken.
template <class T>
class Deadlined {
 public:
  Deadlined() = default;  // timed out
  explicit Deadlined(T value) : value_(std::move(value)) {}
  bool timed_out() const noexcept { return !value_.has_value(); }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }

 private:
  std::optional<T> value_;
};

namespace testing {

// A clock for tests that must not wait on the wall clock: while it is
// installed, now() stands still and moves only by advance(), and an alarm
// rings (on a worker) once advance() reaches its instant. One at a time; it
// starts at the steady clock's present.
class ManualClock {
 public:
  ManualClock();
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void advance(Clock::duration by);
  // How many alarms were set since it was installed. A wait with a deadline
  // sets one each time it suspends, so a test learns that a task has come
  // to wait again by seeing the count grow.
  std::uint64_t alarms_set() const;
  // Blocks until alarms_set() reaches `count`.
  void await_alarms_set(std::uint64_t count) const;
};

// Runs `hook` whenever a manual clock moves; for waits that do not use
// alarms (the HTTP transfer thread's own timeouts).
void on_clock_moved(std::function<void()> hook);

}  // namespace testing
}  // namespace vorn::rt
