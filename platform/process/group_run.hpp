#pragma once
// Running an untrusted command to its end or its deadline: the child leads a
// process group of its own, is watched every poll interval until it ends or
// the deadline passes (then the group and the child are killed), and the group
// is killed once more after the end, so that whatever the command left running
// in it cannot outlive the run. The child is reaped only after that last kill,
// while its id still pins the group id.
//
// Output is read by two detached reader threads (one per pipe) into buffers
// they share with the runner, so a command that writes more than a pipe holds
// never stalls. After the end the runner gives the readers a grace time, then
// takes whatever the buffers hold; a reader still blocked (a process that left
// the group keeps a pipe open) goes on into a buffer nobody reads any more and
// ends by itself with the pipe.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/process/command.hpp"
#include "platform/process/error.hpp"
#include "platform/process/status.hpp"

namespace vorn::process {

struct GroupRunOptions {
  // Absent: no deadline. Any count is accepted; deadlines beyond the clock's
  // range saturate.
  std::optional<std::uint64_t> timeout_ms;
  std::chrono::nanoseconds poll_interval = std::chrono::milliseconds(10);
  std::chrono::nanoseconds reader_grace = std::chrono::seconds(2);
};

struct GroupRunOutcome {
  std::string standard_output;  // raw bytes
  std::string standard_error;   // raw bytes
  // How the child ended; absent when it was killed at the deadline or when
  // asking the system about it failed.
  std::optional<ExitStatus> status;
  bool timed_out = false;
};

struct GroupRunError {
  enum class Stage { spawn, reader_thread };
  Stage stage = Stage::spawn;
  Error error;
};

// Fails only when the command cannot be started, or when a reader thread
// cannot be created (the child and its group are then killed and reaped).
// The command's new_process_group is forced on.
std::expected<GroupRunOutcome, GroupRunError> run_in_group(Command command, const GroupRunOptions& options);

}  // namespace vorn::process
