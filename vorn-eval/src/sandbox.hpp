#pragma once
// The sandboxed runner of a case's own command: the command runs in the
// produced workspace in a process group of its own, under an optional
// deadline, with its output collected by reader threads (see
// platform/process/group_run.hpp). It never fails: every problem is reported
// inside the outcome.
//
// Of each stream at most kOutputCap bytes are kept (far more than any build
// or test log); the rest is read and dropped, so a command that prints without
// end neither blocks nor fills the memory, and the kept text ends with
// output_cut_marker().

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/group_run.hpp"

namespace vorn::eval {

inline constexpr std::uint64_t kOutputCap = 16 * 1024 * 1024;
// "\n[output cut: only the first {kOutputCap} bytes were kept]".
std::string output_cut_marker();

struct SandboxedCommand {
  std::optional<std::uint64_t> timeout_ms;  // absent: no deadline
  std::vector<std::string> argv;            // argv[0] is looked up along PATH when it holds no slash
  std::string cwd;
  // Applied in order over this process's environment and VORN_EVAL_SANDBOX=1:
  // a value sets the variable, no value removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

struct CommandOutcome {
  std::string stdout_text;  // decoded lossily as UTF-8
  std::string stderr_text;  // the same, or the runner's own message when nothing ran
  std::optional<std::int32_t> exit_code;  // only for a normal exit
  bool timed_out = false;
};

CommandOutcome run_sandboxed_command(const SandboxedCommand& command,
                                     process::RunClock& clock = process::steady_run_clock());

}  // namespace vorn::eval
