#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process/group_run.hpp"

namespace vorn::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Command shell(const std::string& script) {
  Command command("/bin/sh");
  command.arg("-c").arg(script);
  command.environment.set("PATH", "/usr/bin:/bin");
  return command;
}

struct Timed {
  std::expected<GroupRunOutcome, GroupRunError> result;
  std::chrono::milliseconds elapsed;
};

Timed run(const std::string& script, std::optional<std::uint64_t> timeout_ms, std::chrono::nanoseconds grace = 2s) {
  const auto start = Clock::now();
  auto result = run_in_group(shell(script), GroupRunOptions{timeout_ms, 10ms, grace});
  return {std::move(result), std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

// A process that is gone or only a zombie no longer runs.
bool still_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(GroupRun, HowTheCommandEnded) {
  struct Case {
    const char* script;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<ExitStatus> status;
    bool timed_out;
  };
  const Case cases[] = {
      {"exit 3", std::nullopt, ExitStatus{ExitStatus::Kind::exited, 3}, false},
      {"exit 0", 5000, ExitStatus{ExitStatus::Kind::exited, 0}, false},
      {"kill -9 $$", std::nullopt, ExitStatus{ExitStatus::Kind::signaled, SIGKILL}, false},
      {"sleep 5", 0, std::nullopt, true},
      {"sleep 5", 200, std::nullopt, true},
      // The largest count does not overflow the deadline.
      {"exit 4", UINT64_MAX, ExitStatus{ExitStatus::Kind::exited, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto timed = run(c.script, c.timeout_ms);
    ASSERT_TRUE(timed.result);
    EXPECT_EQ(timed.result->timed_out, c.timed_out);
    ASSERT_EQ(timed.result->status.has_value(), c.status.has_value());
    if (c.status) {
      EXPECT_EQ(timed.result->status->kind, c.status->kind);
      EXPECT_EQ(timed.result->status->value, c.status->value);
    }
    EXPECT_LT(timed.elapsed, 1000ms);
  }
}

TEST(GroupRun, OutputBeforeAKillIsKeptAndLargeOutputArrivesWhole) {
  auto killed = run("printf early; printf warn >&2; sleep 5", 300);
  ASSERT_TRUE(killed.result);
  EXPECT_TRUE(killed.result->timed_out);
  EXPECT_EQ(killed.result->standard_output, "early");
  EXPECT_EQ(killed.result->standard_error, "warn");

  // Far more than a pipe holds, on both streams, while nothing is drained by the runner itself.
  auto large = run("head -c 3000000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3", std::nullopt);
  ASSERT_TRUE(large.result);
  EXPECT_EQ(large.result->standard_output.size(), 3000000u);
  EXPECT_EQ(large.result->standard_error.size(), 200000u);
  EXPECT_EQ(large.result->status->value, 3);
}

TEST(GroupRun, BackgroundProcessesOfTheGroupAreKilledAfterTheEnd) {
  auto timed = run("sleep 30 & echo $!", std::nullopt);
  ASSERT_TRUE(timed.result);
  EXPECT_EQ(timed.result->status->value, 0);
  EXPECT_LT(timed.elapsed, 1000ms);
  const pid_t background = std::stoi(timed.result->standard_output);
  // The kill is delivered; its reaping by the parent it was handed to may lag.
  const auto until = Clock::now() + 2s;
  while (still_running(background) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(still_running(background));
}

TEST(GroupRun, AProcessThatLeftTheGroupCostsAtMostTheGrace) {
  // setsid moves the sleeper out of the group with the pipes still open.
  // The pause lets the sleeper leave the group before the group is killed.
  auto timed = run("echo hi; setsid sleep 5 & sleep 0.5; exit 0", std::nullopt, 300ms);
  ASSERT_TRUE(timed.result);
  EXPECT_EQ(timed.result->standard_output, "hi\n");
  EXPECT_GE(timed.elapsed, 750ms);
  EXPECT_LT(timed.elapsed, 4000ms);
}

TEST(GroupRun, StandardInputIsAtItsEndAndStartFailuresAreReported) {
  auto timed = run("cat; echo done", 5000);
  ASSERT_TRUE(timed.result);
  EXPECT_EQ(timed.result->standard_output, "done\n");

  Command missing("/nonexistent/program");
  auto failed = run_in_group(missing, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().stage, GroupRunError::Stage::spawn);
  EXPECT_EQ(failed.error().error.code, ENOENT);
}

}  // namespace
}  // namespace vorn::process
