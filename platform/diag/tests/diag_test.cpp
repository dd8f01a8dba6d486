/*
 * Checks that emitting with no sink is a no-op. It also checks that nested Captures each collect
 * events from any thread while active, and hand the sink back to the outer one when they end.
 */
#include "platform/diag/diag.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vorn::diag {
namespace {

TEST(Diag, EventsGoNowhereWithoutASink) {
  // Assumes no earlier test left a sink installed.
  EXPECT_FALSE(enabled());
  emit("vorn_tools::patch", Level::warn, "dropped");  // must not crash or block
}

TEST(Diag, CaptureCollectsEventsFromAnyThreadAndRestoresThePreviousSink) {
  {
    Capture outer;
    {
      Capture inner;
      std::thread worker([] { emit("vorn_core::retry", Level::warn, "retrying inference request", {{"attempt", "2"}}); });
      worker.join();
      auto seen = inner.events();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].target, "vorn_core::retry");
      EXPECT_EQ(seen[0].level, Level::warn);
      EXPECT_EQ(seen[0].message, "retrying inference request");
      ASSERT_EQ(seen[0].fields.size(), 1u);
      EXPECT_EQ(seen[0].fields[0].name, "attempt");
      EXPECT_EQ(seen[0].fields[0].value, "2");
    }
    emit("t", Level::info, "after the inner capture ended");
    // The worker's event went only to inner, so outer holds just this one.
    ASSERT_EQ(outer.events().size(), 1u);
    EXPECT_EQ(outer.events()[0].message, "after the inner capture ended");
  }
  EXPECT_FALSE(enabled());
}

}  // namespace
}  // namespace vorn::diag
