#pragma once
// Running an untrusted command to its end or its deadline: the child leads a
// process group of its own, is watched every poll interval until it ends or
// the deadline passes (then the group and the child are killed), and the group
// is killed once more after the end, so that whatever the command left running
// in it cannot outlive the run. The child is reaped only after that last kill,
// while its id still pins the group id.
//
// Output is read by two detached reader threads (one per pipe, named
// "vorn-out-reader" and "vorn-err-reader") into buffers they share with the
// runner, so a command that writes more than a pipe holds never stalls. Each
// buffer keeps at most the output cap; the reader goes on reading and drops
// the rest, so a command that writes without end neither blocks nor fills the
// memory. After the end the runner gives the readers a grace time, then takes
// whatever the buffers hold; a reader still blocked (a process that left the
// group keeps a pipe open) goes on into a buffer nobody reads any more and
// ends by itself with the pipe. A reader that runs out of memory keeps
// draining its pipe but collects nothing more, and the run fails.
//
// Every reading of the time and every wait goes through a RunClock, so tests
// can see and steer the deadline and the grace without bounding real time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process/child.hpp"
#include "platform/process/command.hpp"
#include "platform/process/error.hpp"
#include "platform/process/status.hpp"

namespace vorn::process {

// The time a run goes by. The steady clock reads the monotonic clock and
// waits for real; a test clock may count time its own way, as long as each
// wait returns once what it waits for has happened or its time is up.
class RunClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~RunClock() = default;
  virtual time_point now() = 0;
  // One pause of the poll: returns when the child has ended or `limit` has passed.
  virtual void await_exit(Child& child, std::chrono::nanoseconds limit) = 0;
  // Waits on `signal` (with `lock` held) until `done()` holds or `until` has
  // passed; gives whether `done()` holds.
  virtual bool await(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, time_point until,
                     const std::function<bool()>& done) = 0;
};

// The process's steady clock; it holds no state.
RunClock& steady_run_clock();

inline constexpr std::uint64_t kNoOutputCap = std::numeric_limits<std::uint64_t>::max();

struct GroupRunOptions {
  // Absent: no deadline. Any count is accepted; deadlines beyond the clock's
  // range saturate.
  std::optional<std::uint64_t> timeout_ms;
  std::chrono::nanoseconds poll_interval = std::chrono::milliseconds(10);
  std::chrono::nanoseconds reader_grace = std::chrono::seconds(2);
  // The most bytes kept of each stream.
  std::uint64_t output_cap = kNoOutputCap;
  RunClock* clock = nullptr;  // null: steady_run_clock()
};

struct GroupRunOutcome {
  std::string standard_output;  // raw bytes, at most the output cap
  std::string standard_error;   // raw bytes, at most the output cap
  // The stream held more than the cap: what followed it was read and dropped.
  bool standard_output_cut = false;
  bool standard_error_cut = false;
  // How the child ended; absent when it was killed at the deadline or when
  // asking the system about it failed.
  std::optional<ExitStatus> status;
  bool timed_out = false;
};

struct GroupRunError {
  enum class Stage {
    spawn,          // the command could not be started
    reader_thread,  // a reader could not start (the system's error), or ran out of memory
                    // (ENOMEM, with the text "memory exhausted")
  };
  Stage stage = Stage::spawn;
  Error error;
};

// Fails only when the command cannot be started, when a reader thread cannot
// be started (the child and its group are then killed and reaped), or when a
// reader ran out of memory (reported once the run has ended and the group was
// killed and the child reaped, as after any run). The command's
// new_process_group is forced on.
std::expected<GroupRunOutcome, GroupRunError> run_in_group(Command command, const GroupRunOptions& options);

}  // namespace vorn::process
