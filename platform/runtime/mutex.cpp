/*
 * Implements the task mutex's queue: a std::mutex guards a held flag and a doubly linked list of
 * waiters, and each entry point first drops state left by a parent process's generation. try_take
 * and enqueue take the mutex when it is free and nobody is queued. unlock and withdraw hand it to
 * the oldest waiter through pass_on, which marks that waiter granted and wakes its task.
 */
#include "platform/runtime/mutex.hpp"

namespace vorn::rt {

bool AsyncMutex::try_take() noexcept {
  std::lock_guard lock(mutex_);
  forget_parent_tasks();
  // Refuses while anyone is queued, even if the mutex is free, so a newcomer cannot overtake
  // waiters.
  if (held_ || head_ != nullptr) return false;
  held_ = true;
  return true;
}

bool AsyncMutex::enqueue(LockWait* waiter) {
  std::lock_guard lock(mutex_);
  forget_parent_tasks();
  if (!held_ && head_ == nullptr) {
    held_ = true;
    return false;
  }
  waiter->queued_ = true;
  ++queued_;
  waiter->prev_ = tail_;
  if (tail_) tail_->next_ = waiter;
  else head_ = waiter;
  tail_ = waiter;
  return true;
}

void AsyncMutex::forget_parent_tasks() noexcept {
  const std::uint64_t now = fork::generation();
  if (generation_ == now) [[likely]] return;
  generation_ = now;
  held_ = false;
  head_ = tail_ = nullptr;
  queued_ = 0;
}

void AsyncMutex::pass_on() noexcept {
  LockWait* first = head_;
  if (first == nullptr) {
    held_ = false;
    return;
  }
  head_ = first->next_;
  if (head_) head_->prev_ = nullptr;
  else tail_ = nullptr;
  first->queued_ = false;
  --queued_;
  first->granted_ = true;
  // Woken under the lock: once it is released the waiter may be withdrawn
  // and its task dropped.
  first->root_->wake();
}

void AsyncMutex::unlock() noexcept {
  std::lock_guard lock(mutex_);
  forget_parent_tasks();
  pass_on();
}

void AsyncMutex::withdraw(LockWait* waiter) noexcept {
  std::lock_guard lock(mutex_);
  forget_parent_tasks();
  if (waiter->queued_) {
    if (waiter->prev_) waiter->prev_->next_ = waiter->next_;
    else head_ = waiter->next_;
    if (waiter->next_) waiter->next_->prev_ = waiter->prev_;
    else tail_ = waiter->prev_;
    waiter->queued_ = false;
    --queued_;
  } else if (waiter->granted_ && !waiter->taken_) {
    // The waiter was granted the mutex but dropped before await_resume made its guard, so the
    // mutex is passed on here; otherwise it would stay held with no owner.
    pass_on();
  }
}

std::size_t AsyncMutex::waiting() {
  std::lock_guard lock(mutex_);
  forget_parent_tasks();
  return queued_;
}

AsyncMutex::LockWait::~LockWait() {
  if (root_ != nullptr) mutex_->withdraw(this);
}

}  // namespace vorn::rt
