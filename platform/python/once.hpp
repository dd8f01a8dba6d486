#pragma once
// Process-wide one-time values for code that runs with the interpreter lock.

#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "platform/python/error.hpp"
#include "platform/python/interpreter_lock.hpp"

namespace vorn::py {

// A value constructed on first use and never destroyed, so that objects the
// interpreter may still reach during its own shutdown (method tables, type
// specs) stay valid after static destructors run.
template <class T>
class Immortal {
 public:
  template <class... Args>
  explicit Immortal(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;
  T& operator*() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() noexcept { return &**this; }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

// A cell filled once per process. A thread that finds it empty gives up the
// interpreter lock while it waits for the cell's mutex, so a thread filling
// the cell (which may itself need the lock, for instance to import a module)
// can never deadlock against it. The initialiser runs with the lock held.
// The stored value is never destroyed (see Immortal).
//
// An initialiser fills no other empty cell: what it needs from other cells
// is filled before (read them first, outside). Waiting for another cell
// would take the lock back while holding this cell's mutex, and a thread
// that parks there at the exit would keep the mutex for good (where checks
// are on, take_back refuses that).
template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  bool filled() const noexcept { return ready_.load(std::memory_order_acquire); }
  T& value() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }

  template <class Init>
  T& get_or_init(Init&& init) {
    if (filled()) return value();
    lock_releasing_interpreter();
    Held held(mutex_);
    if (!filled()) {
      new (storage_) T(std::forward<Init>(init)());
      ready_.store(true, std::memory_order_release);
    }
    return value();
  }

  // For initialisers that can fail: `init` returns Result<T>; on failure the
  // cell stays empty and the error is returned.
  template <class Init>
  Result<T*> try_get_or_init(Init&& init) {
    if (filled()) return &value();
    lock_releasing_interpreter();
    Held held(mutex_);
    if (filled()) return &value();
    Result<T> made = std::forward<Init>(init)();
    if (!made) return std::unexpected(std::move(made.error()));
    new (storage_) T(std::move(*made));
    ready_.store(true, std::memory_order_release);
    return &value();
  }

 private:
  // The cell's mutex, taken already, for the initialiser's run: released at
  // the end of the scope, and counted meanwhile (detail::held_cell_mutexes).
  class Held {
   public:
    explicit Held(std::mutex& mutex) noexcept : lock_(mutex, std::adopt_lock) { ++detail::held_cell_mutexes; }
    ~Held() { --detail::held_cell_mutexes; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    std::unique_lock<std::mutex> lock_;
  };

  // The wait for the mutex happens without the interpreter lock, and the
  // lock is taken back without the mutex (a thread may park for good while
  // taking it back, see Unlocked); then the mutex is tried again.
  void lock_releasing_interpreter() {
    while (!mutex_.try_lock()) {
      if (!holds_interpreter_lock()) {
        mutex_.lock();
        return;
      }
      Unlocked unlocked;
      std::lock_guard filled_or_failed(mutex_);
    }
  }

  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace vorn::py
