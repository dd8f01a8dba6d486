// The runtime's threads and the run loop of a spawned task. asio stays in
// this file: the workers run one io_context, timers are its steady timers, and
// the blocking pool is an asio thread pool.

#include "platform/runtime/runtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vorn::rt {
namespace {

constexpr std::size_t kBlockingThreads = 2;

// Signals belong to the host's main thread: the runtime's threads start with
// every signal blocked.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

class Runtime {
 public:
  Runtime() : work_(asio::make_work_guard(context_)) {
    SignalsBlocked blocked;  // inherited by every thread started here
    blocking_.emplace(kBlockingThreads);
    asio::post(*blocking_, [] { pthread_setname_np(pthread_self(), "vorn-blocking"); });
    const std::size_t count = usable_cpu_count();
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers_.push_back(start_thread("vorn-worker", [this] { context_.run(); }));
  }

  asio::io_context& context() noexcept { return context_; }
  asio::thread_pool& blocking() noexcept { return *blocking_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::optional<asio::thread_pool> blocking_;
  std::vector<std::thread> workers_;
};

// Never destroyed: tasks may still run while the process exits, so the
// threads are left to end with it rather than joined by a static destructor.
Runtime& runtime() {
  static std::atomic<Runtime*> instance{nullptr};
  static std::mutex creating;
  if (Runtime* made = instance.load(std::memory_order_acquire)) [[likely]] return *made;
  std::lock_guard lock(creating);
  if (Runtime* made = instance.load(std::memory_order_acquire)) return *made;
  auto* made = new Runtime();  // throws std::system_error when threads cannot start
  instance.store(made, std::memory_order_release);
  return *made;
}

// Where a task's posted run lives. The scheduled mark lets a task be posted
// once at a time, and asio frees a run's storage before it calls it, so one
// slot in the task holds every run it is ever posted: waking a task needs no
// memory, and a thread whose memory ran out still wakes the tasks it must.
struct RunSlot {
  static constexpr std::size_t kSize = 128;
  alignas(std::max_align_t) unsigned char bytes[kSize];
  std::atomic<bool> taken{false};
};

template <class T>
struct RunSlotAllocator {
  using value_type = T;

  explicit RunSlotAllocator(RunSlot* slot) noexcept : slot(slot) {}
  template <class U>
  RunSlotAllocator(const RunSlotAllocator<U>& other) noexcept : slot(other.slot) {}

  T* allocate(std::size_t count) {
    if (count * sizeof(T) <= RunSlot::kSize && alignof(T) <= alignof(std::max_align_t) &&
        !slot->taken.exchange(true, std::memory_order_acquire)) {
      return reinterpret_cast<T*>(slot->bytes);
    }
    return std::allocator<T>().allocate(count);  // not expected: a run larger than the slot, or two at once
  }
  void deallocate(T* block, std::size_t count) noexcept {
    if (reinterpret_cast<unsigned char*>(block) == slot->bytes) slot->taken.store(false, std::memory_order_release);
    else std::allocator<T>().deallocate(block, count);
  }
  template <class U>
  bool operator==(const RunSlotAllocator<U>& other) const noexcept {
    return slot == other.slot;
  }

  RunSlot* slot;
};

class TaskRoot final : public Root, public std::enable_shared_from_this<TaskRoot> {
 public:
  TaskRoot(Task<void>::Handle body, Completion done) : body_(body), done_(std::move(done)) {
    body_.promise().root = this;
    resume_point_ = body_;
  }
  ~TaskRoot() override {
    if (body_) body_.destroy();
  }

  // A task owns itself from its start to its end: while it waits, only the
  // leaf it waits at knows it.
  void start() {
    self_ = shared_from_this();
    if (note(false)) schedule();
  }

  void schedule() override { asio::post(runtime().context(), Run{shared_from_this()}); }

 private:
  // One posted run of the task, stored in its slot.
  struct Run {
    std::shared_ptr<TaskRoot> self;
    using allocator_type = RunSlotAllocator<void>;
    allocator_type get_allocator() const noexcept { return allocator_type(&self->slot_); }
    void operator()() const { self->run(); }
  };

  void run() {
    for (;;) {
      switch (next()) {
        case Next::idle:
          return;
        case Next::resume:
          resume_point_.resume();
          if (body_.done()) {
            std::exception_ptr panic = body_.promise().exception;
            end(panic ? End{End::Kind::panicked, std::move(panic)} : End{End::Kind::finished, nullptr});
            return;
          }
          break;
        case Next::stop:
          end(End{End::Kind::stopped, nullptr});
          return;
      }
    }
  }

  // The run that ends the task keeps the scheduled mark, so nothing runs it again.
  void end(End how) {
    std::exchange(body_, {}).destroy();
    Completion done = std::move(done_);
    done(std::move(how));
    self_.reset();
  }

  Task<void>::Handle body_;
  Completion done_;
  std::shared_ptr<TaskRoot> self_;
  RunSlot slot_;
};

}  // namespace

std::size_t usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

std::thread start_thread(const char* name, std::move_only_function<void()> body) {
  SignalsBlocked blocked;
  return std::thread([name, body = std::move(body)]() mutable {
    pthread_setname_np(pthread_self(), name);
    body();
  });
}

// ----- Root -----

bool Root::note(bool stop) {
  std::lock_guard lock(mutex_);
  (stop ? stop_ : woken_) = true;
  return !std::exchange(scheduled_, true);
}

Root::Next Root::next() {
  std::lock_guard lock(mutex_);
  if (woken_) {
    woken_ = false;
    return Next::resume;
  }
  if (stop_) return Next::stop;
  scheduled_ = false;
  return Next::idle;
}

void Root::wake() {
  if (note(false)) schedule();
}

void Root::request_stop() {
  if (note(true)) schedule();
}

void StopSource::request_stop() {
  std::shared_ptr<Root> root;
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(requested_, true)) return;
    root = root_.lock();
  }
  if (root) root->request_stop();
}

void StopSource::attach(const std::shared_ptr<Root>& root) {
  bool requested;
  {
    std::lock_guard lock(mutex_);
    root_ = root;
    requested = requested_;
  }
  if (requested) root->request_stop();
}

// ----- spawning -----

void spawn(Task<void> body, Completion done, std::shared_ptr<StopSource> stop) {
  runtime();  // created before anything is handed over, so a failure leaves the task with the caller
  auto root = std::make_shared<TaskRoot>(body.release(), std::move(done));
  root->start();
  if (stop) stop->attach(root);
}

void spawn_blocking(std::move_only_function<void()> job) {
  asio::post(runtime().blocking(), std::move(job));
}

// ----- timers -----

struct Alarm::Impl {
  asio::steady_timer timer{runtime().context()};
};

namespace {

// The installed manual clock's state: its time and the alarms set on it.
struct ManualTime {
  struct Pending {
    const Alarm* owner;
    Instant when;
    std::shared_ptr<AlarmTarget> target;
    std::uint64_t token;
  };
  mutable std::mutex mutex;
  mutable std::condition_variable alarm_was_set;
  Instant now;
  std::uint64_t alarms_set = 0;
  std::vector<Pending> pending;
};

std::atomic<ManualTime*> manual_time{nullptr};
std::mutex clock_hooks_mutex;
std::vector<std::function<void()>> clock_hooks;

void ring(std::shared_ptr<AlarmTarget> target, std::uint64_t token) {
  asio::post(runtime().context(), [target = std::move(target), token] { target->alarm_rang(token); });
}

}  // namespace

Instant now() {
  if (const ManualTime* manual = manual_time.load(std::memory_order_acquire)) {
    std::lock_guard lock(manual->mutex);
    return manual->now;
  }
  return Clock::now();
}

Alarm::Alarm() = default;
Alarm::~Alarm() { cancel(); }

void Alarm::set(Instant when, std::shared_ptr<AlarmTarget> target, std::uint64_t token) {
  if (ManualTime* manual = manual_time.load(std::memory_order_acquire)) {
    {
      std::lock_guard lock(manual->mutex);
      std::erase_if(manual->pending, [this](const ManualTime::Pending& alarm) { return alarm.owner == this; });
      ++manual->alarms_set;
      if (when > manual->now) manual->pending.push_back({this, when, target, token});
    }
    manual->alarm_was_set.notify_all();
    if (when <= now()) ring(std::move(target), token);
    return;
  }
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->timer.expires_at(when);
  impl_->timer.async_wait([target = std::move(target), token](const std::error_code& error) {
    if (!error) target->alarm_rang(token);
  });
}

void Alarm::cancel() noexcept {
  if (ManualTime* manual = manual_time.load(std::memory_order_acquire)) {
    std::lock_guard lock(manual->mutex);
    std::erase_if(manual->pending, [this](const ManualTime::Pending& alarm) { return alarm.owner == this; });
  }
  if (impl_) impl_->timer.cancel();
}

namespace testing {

ManualClock::ManualClock() {
  auto* manual = new ManualTime();
  manual->now = Clock::now();
  manual_time.store(manual, std::memory_order_release);
}

ManualClock::~ManualClock() {
  // Kept for threads that may still read it: a test run installs a few at most.
  static std::mutex retired_mutex;
  static std::vector<std::unique_ptr<ManualTime>> retired;
  std::lock_guard lock(retired_mutex);
  retired.emplace_back(manual_time.exchange(nullptr, std::memory_order_acq_rel));
}

void ManualClock::advance(Clock::duration by) {
  ManualTime& manual = *manual_time.load(std::memory_order_acquire);
  std::vector<ManualTime::Pending> due;
  {
    std::lock_guard lock(manual.mutex);
    manual.now += by;
    std::erase_if(manual.pending, [&](ManualTime::Pending& alarm) {
      if (alarm.when > manual.now) return false;
      due.push_back(std::move(alarm));
      return true;
    });
  }
  for (ManualTime::Pending& alarm : due) ring(std::move(alarm.target), alarm.token);
  std::lock_guard lock(clock_hooks_mutex);
  for (const auto& hook : clock_hooks) hook();
}

std::uint64_t ManualClock::alarms_set() const {
  const ManualTime& manual = *manual_time.load(std::memory_order_acquire);
  std::lock_guard lock(manual.mutex);
  return manual.alarms_set;
}

void ManualClock::await_alarms_set(std::uint64_t count) const {
  const ManualTime& manual = *manual_time.load(std::memory_order_acquire);
  std::unique_lock lock(manual.mutex);
  manual.alarm_was_set.wait(lock, [&] { return manual.alarms_set >= count; });
}

void on_clock_moved(std::function<void()> hook) {
  std::lock_guard lock(clock_hooks_mutex);
  clock_hooks.push_back(std::move(hook));
}

}  // namespace testing

namespace detail {

void SleepState::start(Root* root, Instant when) {
  {
    std::lock_guard lock(mutex_);
    root_ = root;
  }
  alarm_.set(when, shared_from_this(), 0);
}

void SleepState::alarm_rang(std::uint64_t) {
  std::lock_guard lock(mutex_);
  if (Root* root = std::exchange(root_, nullptr)) root->wake();
}

void SleepState::withdraw() noexcept {
  {
    std::lock_guard lock(mutex_);
    root_ = nullptr;
  }
  alarm_.cancel();
}

}  // namespace detail

SleepUntil::~SleepUntil() {
  if (state_) state_->withdraw();
}

}  // namespace vorn::rt
