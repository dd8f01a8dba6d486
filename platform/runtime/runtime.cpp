// The runtime's threads and the run loop of a spawned task. asio stays in
// this file: the workers run one io_context, timers are its steady timers, and
// the blocking pool's threads run another.

#include "platform/runtime/runtime.hpp"

#include <sched.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/runtime/fork.hpp"

namespace vorn::rt {
namespace {

constexpr std::size_t kBlockingThreads = 2;

// Held while the runtime is made.
constinit std::mutex creating;

// Under `creating` (below).
constinit ThreadSetup blocking_setup{};

class Runtime {
 public:
  // Starts every thread, or none. They set up side by side.
  static std::expected<std::unique_ptr<Runtime>, ThreadStartError> start() {
    std::unique_ptr<Runtime> made;
    std::optional<StartingThreads> starting;
    const std::size_t count = kBlockingThreads + usable_cpu_count();
    try {
      made.reset(new Runtime());
      starting.emplace(count);
    } catch (const std::bad_alloc&) {
      return std::unexpected(ThreadStartError{ENOMEM});
    } catch (const std::system_error& refused) {  // no descriptor for the reactor
      return std::unexpected(ThreadStartError{refused.code().value()});
    }
    Runtime& r = *made;
    const ThreadSetup setup = blocking_setup;
    for (std::size_t i = 0; i < count; ++i) {
      const bool blocking = i < kBlockingThreads;
      asio::io_context& context = blocking ? r.blocking_ : r.workers_;
      if (!starting->start(blocking ? "vorn-blocking" : "vorn-worker", [&context] { context.run(); },
                           blocking ? setup : ThreadSetup{})) {
        break;
      }
    }
    r.threads_ = starting->finish();
    if (const auto& failed = starting->error()) {
      r.stop();
      return std::unexpected(*failed);
    }
    return made;
  }

  asio::io_context& context() noexcept { return workers_; }
  asio::io_context& blocking() noexcept { return blocking_; }

 private:
  Runtime() : workers_work_(asio::make_work_guard(workers_)), blocking_work_(asio::make_work_guard(blocking_)) {}

  // Ends and joins the threads started so far; used only when others could
  // not start, before any work was handed over.
  void stop() noexcept {
    workers_.stop();
    blocking_.stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  asio::io_context workers_;
  asio::io_context blocking_;
  asio::executor_work_guard<asio::io_context::executor_type> workers_work_;
  asio::executor_work_guard<asio::io_context::executor_type> blocking_work_;
  std::vector<std::thread> threads_;
};

// Never destroyed: tasks may still run while the process exits, so the
// threads are left to end with it rather than joined by a static destructor.
// A child of a fork forgets its parent's.
constinit std::atomic<Runtime*> instance{nullptr};

Runtime* current_runtime() noexcept { return instance.load(std::memory_order_acquire); }

std::expected<Runtime*, ThreadStartError> started_runtime() {
  if (Runtime* made = current_runtime()) [[likely]] return made;
  std::lock_guard lock(creating);
  if (Runtime* made = current_runtime()) return made;
  auto made = Runtime::start();
  if (!made) return std::unexpected(made.error());
  instance.store(made->release(), std::memory_order_release);
  return current_runtime();
}

// The runtime, started if need be; std::system_error when it cannot start.
Runtime& runtime() {
  auto made = started_runtime();
  if (!made) throw std::system_error(made.error().code, std::generic_category(), ThreadStartError::kPrefix);
  return **made;
}

// The child makes its own runtime. A fork does not wait for one being made:
// its blocking threads take the interpreter lock as they start, which the
// forking thread may hold. The making, if any, was the parent's, and the
// child's lock starts anew.
const fork::Part runtime_takes_part_in_forks({
    .child =
        [] () noexcept {
          instance.store(nullptr, std::memory_order_relaxed);
          std::construct_at(&creating);
        },
});

template <class T>
struct RunSlotAllocator {
  using value_type = T;
  using RunSlot = detail::RunSlot;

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

  // Posting a run needs no memory: it lives in the task's slot (asio frees a
  // run's storage before it calls it, so one slot holds every run the task
  // is ever posted), and a thread whose memory ran out still wakes the tasks
  // it must.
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
    const fork::StepScope step;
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
  detail::RunSlot slot_;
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

std::expected<void, ThreadStartError> ensure_runtime() {
  auto made = started_runtime();
  if (!made) return std::unexpected(made.error());
  return {};
}

bool runtime_running() noexcept { return current_runtime() != nullptr; }

void set_blocking_thread_setup(ThreadSetup setup) noexcept {
  std::lock_guard lock(creating);
  blocking_setup = setup;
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
  if (is_current() && note(false)) schedule();
}

void Root::request_stop() {
  if (is_current() && note(true)) schedule();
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

void BlockingJob::post() noexcept {
  if (const std::uint64_t now = fork::generation(); generation_ != now) [[unlikely]] {
    slot_.taken.store(false, std::memory_order_relaxed);
    generation_ = now;
  }
  struct Run {
    BlockingJob* job;
    using allocator_type = RunSlotAllocator<void>;
    allocator_type get_allocator() const noexcept { return allocator_type(&job->slot_); }
    void operator()() const { job->run_(job->context_); }
  };
  asio::post(current_runtime()->blocking(), Run{this});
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
