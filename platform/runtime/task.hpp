#pragma once
// Tasks of the process-wide async runtime.
//
// A Task<T> is a coroutine that starts only when it is awaited or spawned
// (runtime.hpp). Tasks await each other directly; they suspend for real only
// at a leaf: a timer, the async mutex, an HTTP wait. Every spawned task has a
// Root that owns its outermost frame and runs it on the runtime's workers, one
// step at a time: a leaf that completes on another thread wakes the Root, and
// the Root resumes the coroutine that waits there on a worker. A task never
// runs on two threads at once, so its frames need no locks of their own.
//
// Stopping a task destroys its outermost frame where it waits, which destroys
// every frame and leaf below it: a leaf's destructor withdraws its wait (a
// timer is cancelled, an HTTP transfer abandoned). So a leaf must never wake
// its Root after it was withdrawn, and must arm its wait before it starts
// anything that could complete it.

#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/runtime/fork.hpp"

namespace vorn::rt {

class Root;

namespace detail {

struct PromiseBase {
  Root* root = nullptr;
  std::coroutine_handle<> continuation;  // the coroutine awaiting this one; empty for the outermost
  std::exception_ptr exception;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
      // The outermost frame returns to its Root, which sees it done.
      if (auto next = done.promise().continuation) return next;
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class T>
struct Promise;

template <class T>
struct TaskAwaiter {
  std::coroutine_handle<Promise<T>> child;

  bool await_ready() const noexcept { return false; }
  template <class Parent>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Parent> parent) noexcept {
    child.promise().root = parent.promise().root;
    child.promise().continuation = parent;
    return child;
  }
  T await_resume();
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  explicit Task(Handle handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Runs the task inside the awaiting one; its value or exception comes back here.
  detail::TaskAwaiter<T> operator co_await() && noexcept { return detail::TaskAwaiter<T>{handle_}; }

  // For the runtime: hands the frame over.
  Handle release() noexcept { return std::exchange(handle_, {}); }

 private:
  Handle handle_;
};

namespace detail {

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept { return Task<T>(std::coroutine_handle<Promise>::from_promise(*this)); }
  template <class U>
  void return_value(U&& returned) {
    value.emplace(std::forward<U>(returned));
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise>::from_promise(*this));
  }
  void return_void() noexcept {}
};

template <class T>
T TaskAwaiter<T>::await_resume() {
  auto& promise = child.promise();
  if (promise.exception) std::rethrow_exception(promise.exception);
  if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
}

}  // namespace detail

// The control block of one spawned task (see runtime.hpp for spawning).
class Root {
 public:
  // For leaves, on the task's own thread inside await_suspend: the coroutine
  // to resume at the next wake-up.
  void suspend_at(std::coroutine_handle<> waiting) noexcept { resume_point_ = waiting; }

  // From any thread: the leaf the task waits at has something for it.
  // Neither does anything in a child of a fork for a task of its parent,
  // which never runs there.
  void wake();
  // From any thread: drop the task at its next step. A wake-up that is
  // already pending still runs first.
  void request_stop();

  virtual ~Root() = default;

 protected:
  Root() noexcept : generation_(fork::generation()) {}
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  enum class Next { idle, resume, stop };
  // Marks work to do; true when the caller must schedule a run.
  bool note(bool stop);
  // Called by a run: what to do now. Clears the scheduled mark on idle.
  Next next();
  virtual void schedule() = 0;

  std::coroutine_handle<> resume_point_;

 private:
  // Whether the task belongs to this process rather than to the parent it
  // was forked from. A fork waits for running steps, so no parent's task was
  // in one; but wakers run outside steps (an alarm's ring on a worker, the
  // HTTP transfer thread, a stop request from Python), and one of them may
  // have held the task's mutex when its thread vanished, while the run it
  // queued vanished with the parent's workers. So a child never locks or
  // schedules a parent's task.
  bool is_current() const noexcept { return generation_ == fork::generation(); }

  const std::uint64_t generation_;
  std::mutex mutex_;
  bool scheduled_ = false;  // a run is queued or running
  bool woken_ = false;      // a wake-up arrived since the task last ran
  bool stop_ = false;
};

// The way to stop a spawned task from outside it: one request, sent from any
// thread, before or after the task started.
class StopSource {
 public:
  void request_stop();
  // For the runtime: the task that the request goes to. A request made
  // before it attached is passed on at once.
  void attach(const std::shared_ptr<Root>& root);

 private:
  std::mutex mutex_;
  bool requested_ = false;
  std::weak_ptr<Root> root_;
};

}  // namespace vorn::rt
