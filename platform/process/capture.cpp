/*
 * Collects a child's standard output and error, and feeds its standard input. drain polls
 * whichever of the two pipes are still open and reads each ready one into its own string through
 * read_available. It closes a pipe once it reaches end of stream, and returns when both are
 * closed. write_stdin holds back SIGPIPE around its writes, so a reader that has gone away shows
 * up as EPIPE. run_and_capture spawns, drains both streams fully and only then waits, so the child
 * is reaped after its output has ended.
 */
#include "platform/process/capture.hpp"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::process {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Reads what is available on `fd` into `sink`. False at the end of the stream.
std::expected<bool, Error> read_available(int fd, std::string& sink) {
  // The sink grows by a whole chunk and the read goes straight into it; the size is then cut to
  // what was read, or back to the old size on failure, so no unread bytes stay behind.
  const std::size_t old_size = sink.size();
  sink.resize(old_size + kChunk);
  ssize_t got;
  do {
    got = ::read(fd, sink.data() + old_size, kChunk);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    const int code = errno;
    sink.resize(old_size);
    return std::unexpected(Error{code, {}});
  }
  sink.resize(old_size + static_cast<std::size_t>(got));
  return got > 0;
}

}  // namespace

std::expected<void, Error> drain(Child& child, std::string& standard_output, std::string& standard_error) {
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    std::string* sinks[2];
    if (child.stdout_fd() >= 0) {
      fds[count] = pollfd{child.stdout_fd(), POLLIN, 0};
      sinks[count++] = &standard_output;
    }
    if (child.stderr_fd() >= 0) {
      fds[count] = pollfd{child.stderr_fd(), POLLIN, 0};
      sinks[count++] = &standard_error;
    }
    // Both pipes are closed, so every stream has reached its end.
    if (count == 0) return {};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error{errno, {}});
    }
    for (nfds_t i = 0; i < count; ++i) {
      // A hang-up or error also sets revents; the read then reports end of stream or the error
      // itself.
      if (fds[i].revents == 0) continue;
      auto more = read_available(fds[i].fd, *sinks[i]);
      if (!more) return std::unexpected(more.error());
      if (*more) continue;
      // The fd is compared before closing; a closed pipe drops out of the next round's poll set.
      if (fds[i].fd == child.stdout_fd()) child.close_stdout();
      else child.close_stderr();
    }
  }
}

std::expected<void, Error> write_stdin(Child& child, std::string_view bytes) {
  // SIGPIPE is held back on this thread for the writes; one raised by them is
  // taken off the pending set before the mask is restored, unless it was
  // already pending before.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending_before;
  sigpending(&pending_before);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  std::expected<void, Error> result;
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(child.stdin_fd(), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(Error{errno, {}});
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // Only an EPIPE can have raised SIGPIPE here; a zero timeout consumes that pending signal
  // without waiting.
  if (!result && result.error().code == EPIPE && !sigismember(&pending_before, SIGPIPE)) {
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return result;
}

std::expected<Output, Error> run_and_capture(const Command& command) {
  auto child = spawn(command);
  if (!child) return std::unexpected(child.error());
  Output output;
  if (auto drained = drain(*child, output.standard_output, output.standard_error); !drained) {
    return std::unexpected(drained.error());
  }
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  output.status = *status;
  return output;
}

}  // namespace vorn::process
