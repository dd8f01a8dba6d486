#include <gtest/gtest.h>

#include <future>
#include <new>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tests/gate.hpp"
#include "platform/testing/alloc_fault.hpp"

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

}  // namespace
}  // namespace vorn::rt
