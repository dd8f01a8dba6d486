/*
 * Checks the runtime's task behaviour: results and exceptions passing between awaiting tasks,
 * sleeps measured on a manual clock, stop requests that drop a task where it waits, panics,
 * blocking jobs, and the hand-on order of AsyncMutex. Most tests spawn a task with an Ending's
 * completion and block the test thread on Ending::wait until the task ends. Gate parks a task and
 * hands its Root to the test, which then decides when to wake it, so a stop or a release can be
 * ordered against a suspended task.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/runtime/mutex.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tests/gate.hpp"
#include "platform/testing/block_on.hpp"

namespace vorn::rt {
namespace {

using testing::Ending;

using testing::Gate;

using namespace std::chrono_literals;

// Lives in a coroutine frame; the flag turns true only when that frame is destroyed, which shows
// that a stopped task's frame was dropped.
struct SetOnDestroy {
  std::atomic<bool>* flag;
  ~SetOnDestroy() { flag->store(true); }
};

Task<int> add_later(int a, int b) {
  co_await sleep_for(1ms);
  co_return a + b;
}

// Two awaited children run one after the other: (1+2) + (3+4) = 10.
Task<int> sum_of_three() {
  int first = co_await add_later(1, 2);
  co_return first + co_await add_later(3, 4);
}

// Throws after a suspension, so the exception leaves a resumed frame rather than the task's first
// run.
Task<int> fails_inside() {
  co_await sleep_for(1ms);
  throw std::runtime_error("broken invariant");
}

TEST(Runtime, TasksAwaitEachOtherAndExceptionsReachTheAwaiter) {
  EXPECT_EQ(block_on(sum_of_three()), 10);
  try {
    block_on(fails_inside());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "broken invariant");
  }
}

TEST(Runtime, SleepLastsAtLeastItsLength) {
  testing::ManualClock clock;
  auto slept = start([]() -> Task<void> { co_await sleep_for(30ms); }());
  // Elapsed manual time, in 1ms steps, until the task is ready: at least 30ms.
  EXPECT_GE(testing::advance_until_ready(clock, slept, 1ms), 30ms);
}

TEST(Runtime, AStoppedTaskDropsItsFramesWhereItWaits) {
  std::atomic<bool> destroyed{false};
  std::atomic<bool> ran_past{false};
  Ending ending;
  testing::ManualClock clock;
  auto stop = std::make_shared<StopSource>();
  spawn(
      [](std::atomic<bool>& destroyed, std::atomic<bool>& ran_past) -> Task<void> {
        SetOnDestroy guard{&destroyed};
        co_await sleep_for(10s);
        ran_past = true;
      }(destroyed, ran_past),
      ending.completion(), stop);
  clock.await_alarms_set(1);  // the task waits in its sleep
  // Stopping only after the sleep has set its alarm makes the drop happen at that await point.
  stop->request_stop();
  EXPECT_EQ(ending.wait(), End::Kind::stopped);
  EXPECT_TRUE(destroyed.load());
  // The frame was destroyed without being resumed past its sleep.
  EXPECT_FALSE(ran_past.load());
}

TEST(Runtime, AStopRequestedBeforeTheTaskStartsStillDropsIt) {
  Ending ending;
  auto stop = std::make_shared<StopSource>();
  stop->request_stop();
  spawn([]() -> Task<void> { co_await sleep_for(10s); }(), ending.completion(), stop);
  EXPECT_EQ(ending.wait(), End::Kind::stopped);
}

TEST(Runtime, AWakeUpPendingWithAStopRunsTheWorkFirst) {
  Gate first, second;
  std::atomic<bool> resumed{false};
  Ending ending;
  auto stop = std::make_shared<StopSource>();
  spawn(
      [](Gate& first, Gate& second, std::atomic<bool>& resumed) -> Task<void> {
        co_await first.wait();
        resumed = true;
        co_await second.wait();
      }(first, second, resumed),
      ending.completion(), stop);
  Root* root = first.waiting_root();
  // The wake is queued before the stop, so the task resumes, sets `resumed`, and is dropped at the
  // second gate.
  root->wake();
  stop->request_stop();
  EXPECT_EQ(ending.wait(), End::Kind::stopped);
  EXPECT_TRUE(resumed.load());
}

TEST(Runtime, APanicEndsTheTaskAsPanicked) {
  Ending ending;
  // With no awaiting task, the escaping exception ends the task as panicked.
  spawn([]() -> Task<void> { co_await fails_inside(); }(), ending.completion());
  EXPECT_EQ(ending.wait(), End::Kind::panicked);
}

TEST(Runtime, BlockingJobsRun) {
  ASSERT_TRUE(ensure_runtime());
  std::promise<std::string> ran;
  // The context pointer is `ran`, which outlives the job because the test blocks on its future.
  BlockingJob job([](void* promise) { static_cast<std::promise<std::string>*>(promise)->set_value("blocking"); },
                  &ran);
  job.post();
  EXPECT_EQ(ran.get_future().get(), "blocking");
}

// The mutex is handed on in the order the waiters queued; a waiter dropped
// while queued is skipped.
TEST(AsyncMutexTest, WaitersGetTheMutexInArrivalOrder) {
  AsyncMutex mutex;
  std::mutex order_mutex;
  std::vector<int> order;
  Gate holder_gate;
  Ending holder_end;
  spawn(
      [](AsyncMutex& mutex, Gate& gate) -> Task<void> {
        // The guard is held across the gate wait, so the mutex stays locked until the test wakes
        // the holder.
        auto guard = co_await mutex.lock();
        co_await gate.wait();
      }(mutex, holder_gate),
      holder_end.completion());
  Root* holder = holder_gate.waiting_root();

  auto waiter = [](AsyncMutex& mutex, std::mutex& order_mutex, std::vector<int>& order, int id) -> Task<void> {
    auto guard = co_await mutex.lock();
    std::lock_guard lock(order_mutex);
    order.push_back(id);
  };
  std::vector<std::unique_ptr<Ending>> endings;
  std::shared_ptr<StopSource> dropped = std::make_shared<StopSource>();
  for (int id = 1; id <= 4; ++id) {
    endings.push_back(std::make_unique<Ending>());
    // Only waiter 3 (endings[2]) can be stopped; the others run without a stop source.
    spawn(waiter(mutex, order_mutex, order, id), endings.back()->completion(), id == 3 ? dropped : nullptr);
    // Each waiter queues before the next starts.
    while (mutex.waiting() < static_cast<std::size_t>(id)) std::this_thread::yield();
  }
  dropped->request_stop();
  // Waiting for waiter 3's end before releasing the holder makes sure it has left the queue before
  // the mutex is handed on.
  EXPECT_EQ(endings[2]->wait(), End::Kind::stopped);
  holder->wake();
  EXPECT_EQ(holder_end.wait(), End::Kind::finished);
  for (int i : {0, 1, 3}) EXPECT_EQ(endings[static_cast<std::size_t>(i)]->wait(), End::Kind::finished);
  // Waiters 1, 2 and 4 get the mutex in the order they queued, and 3 is skipped.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
}

}  // namespace
}  // namespace vorn::rt
