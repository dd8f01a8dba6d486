#pragma once
// Starting a child process directly (posix_spawn, never a shell) with its
// standard input on the null device and its standard output and error on
// pipes. Every descriptor the parent opens for it is close-on-exec, and the
// child closes every inherited descriptor above 2 before it runs, so it sees
// nothing of the parent beyond its three standard streams. Signals that the
// host ignores (Python ignores SIGPIPE and SIGXFSZ) get their default action
// back, and the signal mask is emptied.
//
// Running a child under a deadline or in a process group of its own belongs
// here too, as options of `spawn` and operations of `Child`.

#include <sys/types.h>

#include <expected>

#include "platform/process/command.hpp"
#include "platform/process/error.hpp"
#include "platform/fs/fd.hpp"
#include "platform/process/status.hpp"

namespace vorn::process {

class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  // A child that was never waited for is killed and reaped, so no zombie is left.
  ~Child();

  pid_t pid() const noexcept { return pid_; }
  // Read ends of the child's standard output and error (close-on-exec).
  int stdout_fd() const noexcept { return stdout_.get(); }
  int stderr_fd() const noexcept { return stderr_.get(); }
  void close_stdout() noexcept { stdout_ = fs::UniqueFd(); }
  void close_stderr() noexcept { stderr_ = fs::UniqueFd(); }

  // Blocks until the child has ended and reaps it.
  std::expected<ExitStatus, Error> wait();

 private:
  friend std::expected<Child, Error> spawn(const Command& command);
  Child(pid_t pid, fs::UniqueFd out, fs::UniqueFd err) noexcept : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}

  pid_t pid_ = -1;  // -1 once reaped
  fs::UniqueFd stdout_;
  fs::UniqueFd stderr_;
};

// Starts the command. Fails when the working directory cannot be entered or
// the program cannot be executed, with the system's error, and with EINVAL
// when the program, an argument, the working directory or a variable holds a
// NUL byte.
std::expected<Child, Error> spawn(const Command& command);

}  // namespace vorn::process
