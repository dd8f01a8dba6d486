#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tests/gate.hpp"
#include "platform/testing/alloc_fault.hpp"
#include "platform/testing/alloc_sweep.hpp"

namespace vorn::rt {
namespace {

using testing::Gate;
using vorn::testing::AllocationFault;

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

// A blocking job is how a thread that ran out of memory hands the failure on
// (a delivery to Python, say): posting it needs no memory, the first time or
// again once it has run.
TEST(RuntimeMemory, PostingABlockingJobNeedsNoMemory) {
  ASSERT_TRUE(ensure_runtime());
  struct Runs {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  } runs;
  BlockingJob job(
      [](void* context) {
        auto& runs = *static_cast<Runs*>(context);
        std::lock_guard lock(runs.mutex);
        ++runs.count;
        runs.changed.notify_all();
      },
      &runs);
  for (int post = 1; post <= 2; ++post) {
    vorn::testing::expect_no_allocation("posting a blocking job", [&] { job.post(); });
    std::unique_lock lock(runs.mutex);
    runs.changed.wait(lock, [&] { return runs.count == post; });
  }
}

// A task whose memory runs out on its worker, and stays out, still ends and
// hears of it: the failure ends the body, and ending the task and calling its
// completion need no memory.
TEST(RuntimeMemory, ATaskWhoseMemoryRanOutStillGetsItsCompletion) {
  struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<End> end;
  } ended;
  // Armed by the task on its own worker, and kept past its frame.
  std::optional<AllocationFault> fault;
  spawn(
      [](std::optional<AllocationFault>& fault) -> Task<void> {
        fault.emplace(1, AllocationFault::Options{.sticky = true});
        std::vector<char> wanted(4096);
        co_return;
      }(fault),
      [&ended](End end) {
        std::lock_guard lock(ended.mutex);
        ended.end = std::move(end);
        ended.changed.notify_all();
      });
  std::unique_lock lock(ended.mutex);
  ended.changed.wait(lock, [&] { return ended.end.has_value(); });
  ASSERT_TRUE(fault.has_value());
  fault->disarm();
  EXPECT_TRUE(fault->fired());
  ASSERT_EQ(ended.end->kind, End::Kind::panicked);
  EXPECT_THROW(std::rethrow_exception(ended.end->panic), std::bad_alloc);
}

}  // namespace
}  // namespace vorn::rt
