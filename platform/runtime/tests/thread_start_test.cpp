// Starting the module's threads when the system refuses them or memory runs
// out: rt::start_thread alone, then the runtime's start swept over each of its
// thread starts. The runtime is process-wide and stays once started, so the
// sweep of its start runs once, last, and ends when the start succeeds.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/thread_start.hpp"
#include "platform/testing/alloc_fault.hpp"
#include "platform/testing/alloc_sweep.hpp"
#include "platform/testing/block_on.hpp"
#include "platform/testing/thread_fault.hpp"
#include "platform/testing/threads.hpp"

namespace vorn::rt {
namespace {

using namespace std::chrono_literals;
using vorn::testing::AllocationFault;
using vorn::testing::ThreadStartFault;

const std::string kRefusedText = "could not start a thread: Resource temporarily unavailable";

// The signals the calling thread blocks.
std::vector<int> blocked_signals() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  std::vector<int> blocked;
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (sigismember(&mask, signal) == 1) blocked.push_back(signal);
  }
  return blocked;
}

// Blocks exactly `signal` in the calling thread while it lives.
class MaskOf {
 public:
  explicit MaskOf(int signal) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_SETMASK, &only, &saved_);
  }
  ~MaskOf() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// Whether no thread named `name` is left. A joined thread may still be
// listed for a moment while the kernel finishes its exit, so this waits for
// the listing to catch up (bounded, to fail rather than hang).
bool no_thread_named(std::string_view name) {
  for (int i = 0; i < 10'000; ++i) {
    if (vorn::testing::threads_named(name).empty()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The same body for every start: it reports where it ran and how.
struct BodyReport {
  std::atomic<bool> ran{false};
  std::string name;
  std::vector<int> blocked;
  pid_t thread = 0;
};

std::move_only_function<void()> reporting_body(BodyReport& report) {
  return [&report] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    report.name = name;
    report.blocked = blocked_signals();
    report.thread = ::gettid();
    report.ran = true;
  };
}

// A thread that starts is named and blocks every signal, a refused one is
// EAGAIN with its text and its body is dropped unrun; either way the
// caller's own mask is as it was.
TEST(ThreadStart, StartedNamedWithSignalsBlockedOrRefusedAsAValue) {
  const MaskOf caller_mask(SIGUSR1);
  const std::vector<int> caller_blocked = blocked_signals();
  ASSERT_EQ(caller_blocked, std::vector<int>{SIGUSR1});

  {
    BodyReport report;
    auto started = start_thread("vorn-t-started", reporting_body(report));
    EXPECT_EQ(blocked_signals(), caller_blocked);
    ASSERT_TRUE(started) << started.error().text();
    started->join();
    EXPECT_TRUE(report.ran);
    EXPECT_EQ(report.name, "vorn-t-started");
    EXPECT_NE(report.thread, ::gettid());
    // Every signal that can be blocked (the C library keeps two of its own).
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGRTMIN, SIGRTMAX}) {
      EXPECT_TRUE(std::find(report.blocked.begin(), report.blocked.end(), signal) != report.blocked.end()) << signal;
    }
  }
  {
    BodyReport report;
    auto kept = std::make_shared<int>(0);  // owned by the body: freed with it
    ThreadStartFault fault(1);
    auto refused = start_thread("vorn-t-refused", [&report, kept] { report.ran = true; });
    fault.disarm();
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(blocked_signals(), caller_blocked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EAGAIN);
    EXPECT_EQ(refused.error().text(), kRefusedText);
    EXPECT_FALSE(report.ran);
    EXPECT_EQ(kept.use_count(), 1);
    EXPECT_TRUE(no_thread_named("vorn-t-refused"));
  }
}

// What the set-up hooks saw, in order; they are plain functions, so the
// record is global. Reset by each test that uses it.
struct SetUpRecord {
  std::atomic<int> step{0};
  std::atomic<int> prepared_at{0};
  std::atomic<int> body_at{0};
  std::atomic<int> released_at{0};
  std::atomic<pid_t> prepared_on{0};
  std::atomic<int> prepare_fails_with{0};
  std::atomic<int> prepares{0};
  std::atomic<int> releases{0};
  // The prepare of this count (from 1) fails; 0: none does.
  std::atomic<int> failing_prepare{0};

  void reset() {
    step = prepared_at = body_at = released_at = prepare_fails_with = prepares = releases = failing_prepare = 0;
    prepared_on = 0;
  }
};
constinit SetUpRecord record;

int recording_prepare() noexcept {
  record.prepared_on = ::gettid();
  record.prepared_at = ++record.step;
  const int count = ++record.prepares;
  if (record.failing_prepare != 0 && count == record.failing_prepare) return record.prepare_fails_with;
  return 0;
}

void recording_release() noexcept {
  record.released_at = ++record.step;
  ++record.releases;
}

constexpr ThreadSetup kRecordingSetUp{.prepare = &recording_prepare, .release = &recording_release};

// prepare runs on the new thread before the caller hears that it runs, and
// release after the body. A prepare that fails gives its own code, and the
// thread is gone (joined) with neither its body nor release run.
TEST(ThreadStart, SetUpRunsAroundTheBodyAndAFailingOneLeavesNothing) {
  record.reset();
  std::atomic<pid_t> body_thread{0};
  auto started = start_thread(
      "vorn-t-setup",
      [&body_thread] {
        body_thread = ::gettid();
        record.body_at = ++record.step;
      },
      kRecordingSetUp);
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(record.prepared_at.load(), 1);
  started->join();
  EXPECT_EQ(record.body_at.load(), 2);
  EXPECT_EQ(record.released_at.load(), 3);
  EXPECT_EQ(record.prepared_on.load(), body_thread.load());

  record.reset();
  record.failing_prepare = 1;
  record.prepare_fails_with = EMFILE;  // any code, passed on as it is
  bool body_ran = false;
  auto failed = start_thread("vorn-t-unready", [&body_ran] { body_ran = true; }, kRecordingSetUp);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, EMFILE);
  EXPECT_EQ(failed.error().text(), "could not start a thread: Too many open files");
  EXPECT_FALSE(body_ran);
  EXPECT_EQ(record.releases.load(), 0);
  EXPECT_TRUE(no_thread_named("vorn-t-unready"));
}

// Memory running out at any request of a start, the caller's or the new
// thread's own check that its exception state can be made, is a failed start
// (ENOMEM, or EAGAIN when the C library gives up on the thread) that leaves
// nothing. The fault counts every thread (the new one cannot be watched by
// name before it exists), so it must run while no other thread asks for
// memory: before the runtime starts. Under AddressSanitizer the sanitizer's
// own set-up of a new thread asks for memory first (pthread_getattr_np) and
// aborts when that fails, so the case is left to the plain build there.
TEST(ThreadStart, MemoryRunningOutWhileStartingFailsTheStart) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "fails requests of every thread; not under AddressSanitizer";
#endif
  ASSERT_FALSE(runtime_running());
  bool failed_in_the_new_thread = false;
  const std::size_t points = vorn::testing::count_failure_points(
      [&](std::size_t nth) {
        SCOPED_TRACE(nth);
        std::atomic<bool> ran{false};
        ThreadStartFault starts(SIZE_MAX);  // counts the thread starts, fails none
        AllocationFault fault(nth, {.threads = vorn::testing::FaultThreads::all_threads});
        auto started = start_thread("vorn-t-memory", [&ran] { ran = true; });
        fault.disarm();
        starts.disarm();
        if (!fault.fired()) {
          EXPECT_TRUE(started);
          if (started) started->join();
          EXPECT_TRUE(ran);
          return false;
        }
        EXPECT_FALSE(started);
        if (started) {
          started->join();
          return false;
        }
        EXPECT_TRUE(started.error().code == ENOMEM || started.error().code == EAGAIN) << started.error().text();
        EXPECT_FALSE(ran);
        EXPECT_TRUE(no_thread_named("vorn-t-memory"));
        // The thread ran, and its own check found no memory.
        if (starts.starts() == 1 && started.error().code == ENOMEM) failed_in_the_new_thread = true;
        return !::testing::Test::HasFailure();
      },
      100);
  vorn::testing::report_sweep("starting a thread, every thread's requests", points, false, 100);
  EXPECT_TRUE(failed_in_the_new_thread) << "no attempt failed the new thread's check of its exception state";
}

// The runtime's start swept over each of its thread starts (blocking threads
// first, then the workers): every failed start gives the error, keeps none of
// the runtime's threads and releases the set-up of those it stopped; the next
// call tries again. A refused start reaches spawn as std::system_error, with
// the task left to the caller. After the sweep the runtime runs tasks.
TEST(RuntimeStart, StartsAllItsThreadsOrNoneAndTriesAgain) {
  ASSERT_FALSE(runtime_running());
  const std::size_t threads = 2 + usable_cpu_count();
  auto none_left = [] { return no_thread_named("vorn-worker") && no_thread_named("vorn-blocking"); };

  // The second blocking thread cannot set up: the first is stopped again.
  record.reset();
  record.failing_prepare = 2;
  record.prepare_fails_with = ENOMEM;
  set_blocking_thread_setup(kRecordingSetUp);
  auto unready = ensure_runtime();
  ASSERT_FALSE(unready);
  EXPECT_EQ(unready.error().code, ENOMEM);
  EXPECT_FALSE(runtime_running());
  EXPECT_EQ(record.prepares.load(), 2);
  EXPECT_EQ(record.releases.load(), 1);
  EXPECT_TRUE(none_left());

  record.reset();
  {
    ThreadStartFault fault(1, /*sticky=*/true);
    auto kept = std::make_shared<int>(0);  // a parameter of the task's frame
    std::atomic<bool> completed{false};
    try {
      spawn([](std::shared_ptr<int>) -> Task<void> { co_return; }(kept), [&completed](End) { completed = true; });
      ADD_FAILURE() << "spawn started a runtime with every thread start failing";
    } catch (const std::system_error& refused) {
      EXPECT_EQ(refused.code().value(), EAGAIN);
      EXPECT_EQ(std::string(refused.what()), kRefusedText);
    }
    fault.disarm();
    EXPECT_EQ(kept.use_count(), 1) << "the task's frame outlived the failed spawn";
    EXPECT_FALSE(completed);
    EXPECT_FALSE(runtime_running());
    EXPECT_TRUE(none_left());
  }

  record.reset();
  const std::size_t starts = vorn::testing::sweep_thread_starts([&](ThreadStartFault& fault) {
    auto made = ensure_runtime();
    fault.disarm();
    if (!fault.fired()) {
      EXPECT_TRUE(made) << made.error().text();
      return;
    }
    SCOPED_TRACE(fault.starts());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, EAGAIN);
    EXPECT_EQ(made.error().text(), kRefusedText);
    EXPECT_FALSE(runtime_running());
    EXPECT_TRUE(none_left());
    EXPECT_EQ(record.prepares.load(), record.releases.load());
  });
  EXPECT_EQ(starts, threads);
  ASSERT_TRUE(runtime_running());
  EXPECT_EQ(record.prepares.load() - record.releases.load(), 2);

  EXPECT_EQ(block_on([]() -> Task<int> {
              co_await sleep_for(1ms);
              co_return 42;
            }()),
            42);
  EXPECT_EQ(vorn::testing::threads_named("vorn-blocking").size(), 2u);
  EXPECT_EQ(vorn::testing::threads_named("vorn-worker").size(), usable_cpu_count());
}

}  // namespace
}  // namespace vorn::rt
