#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/alloc_fault.hpp"
#include "platform/testing/alloc_sweep.hpp"

namespace vorn::testing {
namespace {

// The seam must reach every way memory is asked for, or a sweep would pass
// over failure points it never made fail.
TEST(AllocationFault, FailsThePickedRequestOfEachKind) {
  {
    AllocationFault fault(2);
    void* first = std::malloc(16);
    void* second = std::malloc(16);
    fault.disarm();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(fault.requests(), 2u);
    std::free(first);
  }
  {
    void* block = std::malloc(8);
    AllocationFault fault(1);
    void* grown = std::realloc(block, 1 << 20);
    fault.disarm();
    EXPECT_EQ(grown, nullptr);
    std::free(grown != nullptr ? grown : block);  // a failed realloc leaves the block as it was
  }
  {
    // operator new throws; the request after it (posix_memalign) is not picked.
    AllocationFault fault(1);
    bool threw = false;
    try {
      ::operator delete(::operator new(100));
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    void* aligned = nullptr;
    const int aligned_result = posix_memalign(&aligned, 64, 64);
    fault.disarm();
    EXPECT_TRUE(threw);
    EXPECT_EQ(aligned_result, 0);
    EXPECT_NE(aligned, nullptr);
    std::free(aligned);
  }
  {
    struct alignas(64) Wide {
      char bytes[64];
    };
    AllocationFault fault(1, {.sticky = true});
    bool threw = false;
    try {
      // Called by name: a new-expression whose block is unused may be elided.
      ::operator delete(::operator new(sizeof(Wide), std::align_val_t{alignof(Wide)}), std::align_val_t{alignof(Wide)});
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    void* quiet = ::operator new(sizeof(Wide), std::align_val_t{alignof(Wide)}, std::nothrow);
    fault.disarm();
    EXPECT_TRUE(threw);
    EXPECT_EQ(quiet, nullptr);
  }
}

TEST(AllocationFault, StickyFailsEveryLaterRequestAndThreadsAreKeptApart) {
  {
    AllocationFault fault(2, {.sticky = true});
    void* first = std::malloc(1);
    void* second = std::malloc(1);
    void* third = std::calloc(1, 1);
    fault.disarm();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(third, nullptr);
    std::free(first);
  }
  // Another thread's request, made while a fault is armed: counted only when
  // the fault watches every thread, or threads of that thread's name, which
  // it may take after the fault was armed. The kernel keeps 15 bytes of a
  // name: the worker's is that long.
  constexpr const char* kWorker = "fault-target-01";
  const struct {
    FaultThreads threads;
    const char* name;
    bool named_after_arming;
    bool worker_fails;
  } cases[] = {
      {FaultThreads::this_thread, nullptr, false, false},
      {FaultThreads::all_threads, nullptr, false, true},
      {FaultThreads::named, kWorker, false, true},
      {FaultThreads::named, kWorker, true, true},
      {FaultThreads::named, "fault-target-01, cut to its first 15 bytes", false, true},
      {FaultThreads::named, "fault-target-0", false, false},
      {FaultThreads::named, "no-such-thread", false, false},
  };
  for (const auto& c : cases) {
    std::atomic<bool> ready{false};
    std::atomic<bool> go{false};
    void* elsewhere = nullptr;
    std::thread worker([&] {
      if (!c.named_after_arming) pthread_setname_np(pthread_self(), kWorker);
      ready = true;  // the thread has started (its start-up allocates)
      while (!go.load()) std::this_thread::yield();
      if (c.named_after_arming) pthread_setname_np(pthread_self(), kWorker);
      elsewhere = std::malloc(32);
    });
    while (!ready.load()) std::this_thread::yield();
    AllocationFault fault(1, {.threads = c.threads, .thread_name = c.name});
    // The arming thread's own request, which a fault watching another thread passes over.
    void* here = c.threads == FaultThreads::named ? std::malloc(8) : nullptr;
    go = true;
    worker.join();
    fault.disarm();
    EXPECT_EQ(fault.fired(), c.worker_fails) << c.name;
    EXPECT_EQ(elsewhere == nullptr, c.worker_fails) << c.name;
    if (c.threads == FaultThreads::named) {
      EXPECT_NE(here, nullptr);
      EXPECT_EQ(fault.requests(), c.worker_fails ? 1u : 0u) << c.name;
    }
    std::free(here);
    std::free(elsewhere);
  }
}

TEST(AllocationFault, SweepCountsEveryFailurePoint) {
  const std::size_t points = sweep_allocation_failures([](AllocationFault& fault) {
    std::vector<std::unique_ptr<int>> held;
    try {
      for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<int>(i));
    } catch (const std::bad_alloc&) {
    }
    fault.disarm();
  });
  // Three ints and the vector's block as it grows to 1, 2 and 4 elements.
  EXPECT_EQ(points, 6u);
}

// A sweep over an operation that asks for no memory makes nothing fail and
// so tests nothing: it says so, unless the caller states that the operation
// asks for none, which is then held to.
TEST(AllocationSweep, NoFailurePointIsAFailureUnlessNoneIsExpected) {
  EXPECT_NONFATAL_FAILURE(sweep_operation(
                              "no request", [] { return 0; }, [](int&) {},
                              [](const int&) { return std::string("unchanged"); }),
                          "tested nothing");
  EXPECT_NONFATAL_FAILURE(sweep_first_use_in_a_thread("no request", [] {}), "tested nothing");
  expect_no_allocation("no request", [] {});
  EXPECT_NONFATAL_FAILURE(expect_no_allocation("one request",
                                               [] {
                                                 void* volatile block = std::malloc(8);
                                                 std::free(block);
                                               }),
                          "asks for memory");
}

}  // namespace
}  // namespace vorn::testing
