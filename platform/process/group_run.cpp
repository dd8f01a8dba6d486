#include "platform/process/group_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/process/child.hpp"
#include "platform/runtime/thread_start.hpp"

namespace vorn::process {
namespace {

using time_point = RunClock::time_point;

class SteadyRunClock final : public RunClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void await_exit(Child& child, std::chrono::nanoseconds limit) override { child.await_exit(limit); }
  bool await(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, time_point until,
             const std::function<bool()>& done) override {
    return signal.wait_until(lock, until, done);
  }
};

constexpr std::string_view kMemoryExhausted = "memory exhausted";

// What one reader thread shares with the runner: the bytes read so far (at
// most `cap`), whether any were dropped, whether memory ran out, and whether
// the reader has finished. Either side may let go of it first.
struct Capture {
  explicit Capture(std::uint64_t cap) : cap(cap) {}
  const std::uint64_t cap;
  std::mutex mutex;
  std::condition_variable finished_signal;
  std::string bytes;
  bool cut = false;
  bool out_of_memory = false;
  bool finished = false;
};

// The body of a reader thread: reads the pipe in 8 KiB chunks until its end
// (or a read error, which keeps what was read), appending each chunk under
// the lock up to the cap and dropping the rest, then closes the pipe and
// reports that it has finished. When a chunk cannot be kept for want of
// memory, the reader gives back what it holds and only drains the pipe from
// then on, so that the command runs to its end as it would have; the run
// fails.
void pipe_reader_thread(fs::UniqueFd pipe, const std::shared_ptr<Capture>& capture) {
  char block[8192];
  for (;;) {
    const ssize_t got = ::read(pipe.get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard lock(capture->mutex);
    if (capture->out_of_memory) continue;
    const std::uint64_t room = capture->cap - capture->bytes.size();
    const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(got)));
    try {
      capture->bytes.append(block, kept);
    } catch (const std::bad_alloc&) {
      capture->out_of_memory = true;
      std::string().swap(capture->bytes);
      continue;
    }
    if (kept < static_cast<std::size_t>(got)) capture->cut = true;
  }
  pipe = fs::UniqueFd();
  {
    std::lock_guard lock(capture->mutex);
    capture->finished = true;
  }
  capture->finished_signal.notify_all();
}

// The reader of one pipe, started detached under `name`. A thread the system
// refuses is reported with its error number (EAGAIN; ENOMEM when it could
// not be set up).
std::expected<std::shared_ptr<Capture>, Error> start_reader(const char* name, fs::UniqueFd pipe,
                                                            std::uint64_t cap) {
  auto capture = std::make_shared<Capture>(cap);
  auto started = rt::start_thread(
      name, [pipe = std::move(pipe), capture]() mutable { pipe_reader_thread(std::move(pipe), capture); });
  if (!started) return std::unexpected(Error{started.error().code, {}});
  started->detach();
  return capture;
}

// Waits until the reader has finished or `until` has passed, then copies out
// what it has collected into `bytes`; gives whether any was dropped, or
// nothing when memory ran out.
std::optional<bool> collect(RunClock& clock, Capture& capture, time_point until, std::string& bytes) {
  std::unique_lock lock(capture.mutex);
  (void)clock.await(capture.finished_signal, lock, until, [&] { return capture.finished; });
  if (capture.out_of_memory) return std::nullopt;
  bytes = capture.bytes;
  return capture.cut;
}

// now + timeout_ms, saturating at the clock's end instead of overflowing.
time_point deadline_after(time_point now, std::uint64_t timeout_ms) {
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(time_point::max() - now);
  if (timeout_ms >= static_cast<std::uint64_t>(room.count())) return time_point::max();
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

RunClock& steady_run_clock() {
  static SteadyRunClock clock;
  return clock;
}

std::expected<GroupRunOutcome, GroupRunError> run_in_group(Command command, const GroupRunOptions& options) {
  RunClock& clock = options.clock ? *options.clock : steady_run_clock();
  command.new_process_group = true;
  auto child = spawn(command);
  if (!child) return std::unexpected(GroupRunError{GroupRunError::Stage::spawn, child.error()});

  auto out = start_reader("vorn-out-reader", child->take_stdout(), options.output_cap);
  if (!out) {
    kill_and_reap(*child);
    return std::unexpected(GroupRunError{GroupRunError::Stage::reader_thread, out.error()});
  }
  auto err = start_reader("vorn-err-reader", child->take_stderr(), options.output_cap);
  if (!err) {
    kill_and_reap(*child);
    return std::unexpected(GroupRunError{GroupRunError::Stage::reader_thread, err.error()});
  }

  std::optional<time_point> deadline;
  if (options.timeout_ms) deadline = deadline_after(clock.now(), *options.timeout_ms);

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
    const auto now = clock.now();
    if (deadline && now >= *deadline) {
      child->kill_group();
      child->kill();
      (void)child->wait_unreaped();
      outcome.timed_out = true;
      break;
    }
    auto pause = options.poll_interval;
    if (deadline) pause = std::min<std::chrono::nanoseconds>(pause, *deadline - now);
    clock.await_exit(*child, pause);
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

  const auto readers_until = clock.now() + options.reader_grace;
  const std::optional<bool> out_cut = collect(clock, **out, readers_until, outcome.standard_output);
  const std::optional<bool> err_cut = collect(clock, **err, readers_until, outcome.standard_error);
  if (!out_cut || !err_cut) {
    return std::unexpected(
        GroupRunError{GroupRunError::Stage::reader_thread, Error{ENOMEM, std::string(kMemoryExhausted)}});
  }
  outcome.standard_output_cut = *out_cut;
  outcome.standard_error_cut = *err_cut;
  return outcome;
}

}  // namespace vorn::process
