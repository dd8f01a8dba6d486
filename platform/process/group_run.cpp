#include "platform/process/group_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process/child.hpp"

namespace vorn::process {
namespace {

using Clock = std::chrono::steady_clock;

// What one reader thread shares with the runner: the bytes read so far and
// whether the reader has finished. Either side may let go of it first.
struct Capture {
  std::mutex mutex;
  std::condition_variable finished_signal;
  std::string bytes;
  bool finished = false;
};

// The body of a reader thread: reads the pipe in 8 KiB chunks until its end
// (or a read error, which keeps what was read), appending each chunk under
// the lock, then closes the pipe and reports that it has finished.
void pipe_reader_thread(fs::UniqueFd pipe, std::shared_ptr<Capture> capture) {
  char block[8192];
  for (;;) {
    const ssize_t got = ::read(pipe.get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard lock(capture->mutex);
    capture->bytes.append(block, static_cast<std::size_t>(got));
  }
  pipe = fs::UniqueFd();
  {
    std::lock_guard lock(capture->mutex);
    capture->finished = true;
  }
  capture->finished_signal.notify_all();
}

std::expected<std::shared_ptr<Capture>, Error> start_reader(fs::UniqueFd pipe) {
  auto capture = std::make_shared<Capture>();
  try {
    std::thread(pipe_reader_thread, std::move(pipe), capture).detach();
  } catch (const std::system_error& failure) {
    return std::unexpected(Error{failure.code().value(), {}});
  }
  return capture;
}

// Waits until the reader has finished or `until` has passed, then copies out
// what it has collected.
std::string collect(Capture& capture, Clock::time_point until) {
  std::unique_lock lock(capture.mutex);
  capture.finished_signal.wait_until(lock, until, [&] { return capture.finished; });
  return capture.bytes;
}

// now + timeout_ms, saturating at the clock's end instead of overflowing.
Clock::time_point deadline_after(Clock::time_point now, std::uint64_t timeout_ms) {
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (timeout_ms >= static_cast<std::uint64_t>(room.count())) return Clock::time_point::max();
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms));
}

void kill_and_reap(Child& child) {
  child.kill_group();
  child.kill();
  (void)child.wait_unreaped();
  child.kill_group();
  (void)child.wait();
}

}  // namespace

std::expected<GroupRunOutcome, GroupRunError> run_in_group(Command command, const GroupRunOptions& options) {
  command.new_process_group = true;
  auto child = spawn(command);
  if (!child) return std::unexpected(GroupRunError{GroupRunError::Stage::spawn, child.error()});

  auto out = start_reader(child->take_stdout());
  if (!out) {
    kill_and_reap(*child);
    return std::unexpected(GroupRunError{GroupRunError::Stage::reader_thread, out.error()});
  }
  auto err = start_reader(child->take_stderr());
  if (!err) {
    kill_and_reap(*child);
    return std::unexpected(GroupRunError{GroupRunError::Stage::reader_thread, err.error()});
  }

  std::optional<Clock::time_point> deadline;
  if (options.timeout_ms) deadline = deadline_after(Clock::now(), *options.timeout_ms);

  GroupRunOutcome outcome;
  bool query_failed = false;
  for (;;) {
    auto ended = child->peek_exit();
    if (!ended) {
      query_failed = true;
      break;
    }
    if (*ended) {
      outcome.status = **ended;
      break;
    }
    const auto now = Clock::now();
    if (deadline && now >= *deadline) {
      child->kill_group();
      child->kill();
      (void)child->wait_unreaped();
      outcome.timed_out = true;
      break;
    }
    auto pause = options.poll_interval;
    if (deadline) pause = std::min<std::chrono::nanoseconds>(pause, *deadline - now);
    child->await_exit(pause);
  }

  if (query_failed) {
    // The child is no longer ours to ask about, so its process and group ids
    // may already name someone else: neither is signalled.
    child->forget();
  } else {
    // Ends whatever the command left running in its group (background
    // processes still holding the pipes), while the unreaped child keeps the
    // group id from being reused; only then is the child reaped.
    child->kill_group();
    (void)child->wait();
  }

  const auto readers_until = Clock::now() + options.reader_grace;
  outcome.standard_output = collect(**out, readers_until);
  outcome.standard_error = collect(**err, readers_until);
  return outcome;
}

}  // namespace vorn::process
