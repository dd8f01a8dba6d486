#pragma once
// A mutex for tasks: `auto guard = co_await mutex.lock();` waits without
// blocking a worker, and waiters get the mutex first come, first served. The
// guard releases it. A task dropped while it waits leaves the queue; one
// dropped after the mutex was handed to it but before it ran passes it on.
// In a child of a fork the mutex starts free: whoever held it or waited for
// it was a task of the parent, which never runs in the child.

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/runtime/fork.hpp"
#include "platform/runtime/task.hpp"

namespace vorn::rt {

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  class Guard {
   public:
    explicit Guard(AsyncMutex* mutex) noexcept : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  class LockWait {
   public:
    explicit LockWait(AsyncMutex* mutex) noexcept : mutex_(mutex) {}
    LockWait(const LockWait&) = delete;
    LockWait& operator=(const LockWait&) = delete;
    ~LockWait();

    bool await_ready() noexcept { return mutex_->try_take(); }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> waiting) {
      root_ = waiting.promise().root;
      root_->suspend_at(waiting);
      return mutex_->enqueue(this);
    }
    Guard await_resume() noexcept {
      taken_ = true;
      return Guard(mutex_);
    }

   private:
    friend class AsyncMutex;
    AsyncMutex* mutex_;
    Root* root_ = nullptr;
    LockWait* next_ = nullptr;  // the queue, oldest first
    LockWait* prev_ = nullptr;
    bool queued_ = false;
    bool granted_ = false;  // the mutex was handed to this waiter
    bool taken_ = false;    // the waiter's guard owns it now
  };

  LockWait lock() noexcept { return LockWait(this); }

  // How many tasks wait in the queue now.
  std::size_t waiting();

 private:
  bool try_take() noexcept;
  // Queues `waiter`, or takes the mutex at once (false: do not suspend).
  bool enqueue(LockWait* waiter);
  void unlock() noexcept;
  // Under mutex_: hands the mutex to the oldest waiter or frees it.
  void pass_on() noexcept;
  void withdraw(LockWait* waiter) noexcept;
  // Under mutex_: drops the holder and waiters of an earlier process.
  void forget_parent_tasks() noexcept;

  std::mutex mutex_;
  std::uint64_t generation_ = fork::generation();
  bool held_ = false;
  LockWait* head_ = nullptr;
  LockWait* tail_ = nullptr;
  std::size_t queued_ = 0;
};

}  // namespace vorn::rt
