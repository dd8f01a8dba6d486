#pragma once
// Starting a child process directly (posix_spawn, never a shell) with its
// standard input on the null device and its standard output and error on
// pipes. Every descriptor the parent opens for it is close-on-exec, and the
// child closes every inherited descriptor above 2 before it runs, so it sees
// nothing of the parent beyond its three standard streams. Signals that the
// host ignores (Python ignores SIGPIPE and SIGXFSZ) get their default action
// back, and the signal mask is emptied.
//
// A child may lead a process group of its own (Command::new_process_group),
// which can then be killed as a whole. The group id is the child's process id,
// which stays reserved until the child is reaped: `peek_exit` and
// `wait_unreaped` see the end of a child without reaping it, so the group can
// still be killed safely afterwards; `wait` reaps.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>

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
  fs::UniqueFd take_stdout() noexcept { return std::move(stdout_); }
  fs::UniqueFd take_stderr() noexcept { return std::move(stderr_); }
  // Write end of the child's standard input when the command asked for a pipe.
  int stdin_fd() const noexcept { return stdin_.get(); }
  void close_stdin() noexcept { stdin_ = fs::UniqueFd(); }

  // Blocks until the child has ended and reaps it.
  std::expected<ExitStatus, Error> wait();

  // Whether the child has ended, without blocking and without reaping it.
  std::expected<std::optional<ExitStatus>, Error> peek_exit();
  // Blocks until the child has ended, without reaping it.
  std::expected<ExitStatus, Error> wait_unreaped();
  // Returns once the child has ended or `limit` has passed, whichever comes
  // first; the end is noticed at once (through a process descriptor where the
  // system offers one, else by sleeping the whole limit). Reaps nothing.
  void await_exit(std::chrono::nanoseconds limit);

  // SIGKILL to the child itself, unless it has been reaped.
  void kill() noexcept;
  // SIGKILL to the child's process group, when it leads one and has not been
  // reaped (so the group id cannot belong to anyone else yet).
  void kill_group() noexcept;
  // Stops tracking the child without signalling or reaping it (for a child
  // the system no longer reports on, whose id may already be reused).
  void forget() noexcept { pid_ = -1; }

 private:
  friend std::expected<Child, Error> spawn(const Command& command);
  Child(pid_t pid, bool group_leader, fs::UniqueFd in, fs::UniqueFd out, fs::UniqueFd err) noexcept
      : pid_(pid), group_leader_(group_leader), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}

  pid_t pid_ = -1;  // -1 once reaped
  bool group_leader_ = false;
  fs::UniqueFd stdin_;
  fs::UniqueFd stdout_;
  fs::UniqueFd stderr_;
  fs::UniqueFd pidfd_;  // opened by the first await_exit
};

// Starts the command. Fails when the working directory cannot be entered or
// the program cannot be executed, with the system's error, and with EINVAL
// when the program, an argument, the working directory or a variable holds a
// NUL byte.
std::expected<Child, Error> spawn(const Command& command);

}  // namespace vorn::process
