#pragma once
// What the runtime's suites share: a leaf a test completes by hand, and a
// wait for a task's end.

#include <condition_variable>
#include <coroutine>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/runtime.hpp"

namespace vorn::rt::testing {

// A leaf the test completes by hand: it hands out the task's Root.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  Root* root = nullptr;

  struct Wait {
    Gate* gate;
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> waiting) {
      Root* root = waiting.promise().root;
      root->suspend_at(waiting);
      std::lock_guard lock(gate->mutex);
      gate->root = root;
      gate->changed.notify_all();
    }
    void await_resume() noexcept {}
  };
  Wait wait() { return Wait{this}; }

  Root* waiting_root() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return root != nullptr; });
    return std::exchange(root, nullptr);
  }
};

// Waits for a task's end.
struct Ending {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<End::Kind> kind;

  Completion completion() {
    return [this](End end) {
      std::lock_guard lock(mutex);
      kind = end.kind;
      changed.notify_all();
    };
  }
  End::Kind wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return kind.has_value(); });
    return *kind;
  }
};

}  // namespace vorn::rt::testing
