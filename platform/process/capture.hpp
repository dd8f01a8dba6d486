#pragma once
// Running a child to completion while collecting everything it writes.

#include <expected>
#include <string>
#include <string_view>

#include "platform/process/child.hpp"

namespace vorn::process {

struct Output {
  ExitStatus status;
  std::string standard_output;  // raw bytes
  std::string standard_error;   // raw bytes
};

// Reads the child's standard output and error until both reach their end,
// alternating between them so that a child filling one pipe never blocks.
// The child's pipes are closed afterwards.
std::expected<void, Error> drain(Child& child, std::string& standard_output, std::string& standard_error);

// Writes all of `bytes` to the child's standard input pipe. A child that has
// closed its end gives EPIPE (never a SIGPIPE to this process).
std::expected<void, Error> write_stdin(Child& child, std::string_view bytes);

// Starts the command, collects both streams in full and waits for its end.
// Fails only when the child cannot be started or waited for; a child that
// exits with a failure status is an Output like any other.
std::expected<Output, Error> run_and_capture(const Command& command);

}  // namespace vorn::process
