#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <new>

#include "platform/runtime/runtime.hpp"
#include "platform/testing/alloc_fault.hpp"

namespace vorn::rt {
namespace {

using vorn::testing::AllocationFault;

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

// A thread whose memory ran out still wakes the tasks it must (the HTTP
// transfer thread does, to report that very failure): a wake-up needs no
// memory, the first of a task's or any later one.
TEST(RuntimeMemory, WakingATaskNeedsNoMemory) {
  Gate gate;
  std::promise<End::Kind> ended;
  spawn(
      [](Gate& gate) -> Task<void> {
        co_await gate.wait();
        co_await gate.wait();
      }(gate),
      [&](End end) { ended.set_value(end.kind); });
  for (int wait = 0; wait < 2; ++wait) {
    Root* root = gate.waiting_root();
    AllocationFault fault(1, {.sticky = true});
    bool threw = false;
    try {
      root->wake();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    fault.disarm();
    EXPECT_EQ(fault.requests(), 0u) << wait;
    ASSERT_FALSE(threw) << wait;  // a task whose wake-up was lost would never end
  }
  EXPECT_EQ(ended.get_future().get(), End::Kind::finished);
}

}  // namespace
}  // namespace vorn::rt
