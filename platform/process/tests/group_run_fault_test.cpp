// The command runner when its reader threads cannot start or run out of
// memory: thread starts fail through the thread seam, a reader's requests
// through the allocation seam armed on that reader by name.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string>
#include <thread>

#include "platform/process/group_run.hpp"
#include "platform/process/tests/shell.hpp"
#include "platform/testing/alloc_fault.hpp"
#include "platform/testing/alloc_sweep.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/thread_fault.hpp"
#include "platform/testing/threads.hpp"

namespace vorn::process {
namespace {

using vorn::testing::AllocationFault;
using vorn::testing::ThreadStartFault;

using testing::shell;

// Whether this process has no child left, running or unreaped.
bool no_children_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Each reader start refused in turn: the run fails with the system's error,
// and the command (still running: it would sleep for a minute) is killed and
// reaped, the first reader's start before it included.
TEST(GroupRunFaults, ARefusedReaderStartFailsTheRunAndLeavesNoChild) {
  const std::size_t starts = vorn::testing::sweep_thread_starts([](ThreadStartFault& fault) {
    auto result = run_in_group(shell("sleep 60"), GroupRunOptions{.timeout_ms = 0});
    fault.disarm();
    if (!fault.fired()) {
      ASSERT_TRUE(result) << result.error().error.display();
      EXPECT_TRUE(result->timed_out);
      return;
    }
    SCOPED_TRACE(fault.starts());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, GroupRunError::Stage::reader_thread);
    EXPECT_EQ(result.error().error.code, EAGAIN);
    EXPECT_EQ(result.error().error.display(), "Resource temporarily unavailable (os error 11)");
    EXPECT_TRUE(no_children_left());
  });
  EXPECT_EQ(starts, 2u);  // one reader per stream
}

// A run whose command waits at a named pipe before it writes, so that the
// test can arm a fault on a reader after the runner started it and before it
// has anything to collect.
class HeldRun {
 public:
  HeldRun(const vorn::testing::ScratchDir& scratch, const std::string& script) : go_(scratch.path("go")) {
    ::unlink(go_.c_str());
    if (::mkfifo(go_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << errno;
    result_ = std::async(std::launch::async, [command = shell("read go < go; " + script), dir = scratch.root()]() mutable {
      command.working_directory = dir;
      return run_in_group(std::move(command), {});
    });
  }

  // Whether both readers run (false: the run ended before they did).
  bool readers_started() {
    while (result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (!vorn::testing::threads_named("vorn-out-reader").empty() &&
          !vorn::testing::threads_named("vorn-err-reader").empty()) {
        return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  std::expected<GroupRunOutcome, GroupRunError> release_and_wait() {
    const int go = ::open(go_.c_str(), O_WRONLY | O_CLOEXEC);
    if (go >= 0) {
      (void)!::write(go, "\n", 1);
      ::close(go);
    }
    return result_.get();
  }

 private:
  std::string go_;
  std::future<std::expected<GroupRunOutcome, GroupRunError>> result_;
};

// Waits until the readers of earlier runs (detached, ending after their pipes
// closed) are gone, so that a fault armed by name finds the new run's reader.
void await_no_readers() {
  while (!vorn::testing::threads_named("vorn-out-reader").empty() ||
         !vorn::testing::threads_named("vorn-err-reader").empty()) {
    std::this_thread::yield();
  }
}

// A reader whose memory runs out, at any of its requests, fails the run with
// "memory exhausted" rather than ending the process, and only after the run
// ended as it would have. Either stream, one request failing or all from it on.
TEST(GroupRunFaults, AReaderOutOfMemoryFailsTheRun) {
  vorn::testing::ScratchDir scratch;
  const std::string script = "head -c 100000 /dev/zero; head -c 60000 /dev/zero >&2; exit 7";
  for (const char* reader : {"vorn-out-reader", "vorn-err-reader"}) {
    for (const bool sticky : {false, true}) {
      SCOPED_TRACE(std::string(reader) + (sticky ? ", sticky" : ""));
      const std::size_t points = vorn::testing::count_failure_points([&](std::size_t nth) {
        SCOPED_TRACE(nth);
        await_no_readers();
        HeldRun run(scratch, script);
        if (!run.readers_started()) {
          ADD_FAILURE() << "the run ended before its readers started";
          return false;
        }
        AllocationFault fault(nth, {.threads = vorn::testing::FaultThreads::named, .sticky = sticky, .thread_name = reader});
        auto result = run.release_and_wait();
        fault.disarm();
        if (fault.fired()) {
          EXPECT_FALSE(result);
          if (!result) {
            EXPECT_EQ(result.error().stage, GroupRunError::Stage::reader_thread);
            EXPECT_EQ(result.error().error.code, ENOMEM);
            EXPECT_EQ(result.error().error.display(), "memory exhausted");
          }
        } else {
          EXPECT_TRUE(result);
          if (result) {
            EXPECT_EQ(result->standard_output.size(), 100000u);
            EXPECT_EQ(result->standard_error.size(), 60000u);
            EXPECT_EQ(result->status->value, 7);
          }
        }
        EXPECT_TRUE(no_children_left());
        return fault.fired() && !::testing::Test::HasFailure();
      }, 100);
      vorn::testing::report_sweep(reader, points, sticky, 100);
    }
  }
}

}  // namespace
}  // namespace vorn::process
