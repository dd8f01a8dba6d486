#pragma once
// Starting the threads the module runs for itself: the runtime's workers and
// blocking pool, the HTTP transfer thread, the resolver's pool, searchers and
// output readers.
//
// A thread starts named and with every signal blocked (signals belong to the
// host's main thread). Before its body runs it sets up what it needs to fail
// gracefully later, so that once running it can report that memory ran out
// without the process ending for want of thread storage:
// - the module's own thread storage needs nothing: the extension is marked
//   STATIC_TLS (platform/python/guard.cpp), so the loader makes it with the
//   thread.
// - its C++ exception state. Under Python the C++ runtime is loaded with the
//   extension, and keeps that state in thread storage that the C library
//   makes with malloc at the thread's first throw, ending the process when
//   that fails. The thread makes the state at its start, after asking malloc
//   for a block of the library's exact request (size and alignment) and
//   giving it back. That the library's request then succeeds is ensured with
//   glibc's allocator when the thread has a malloc arena: its per-thread
//   cache keeps the freed block for the very next request of its size on
//   this thread. It is not ensured when glibc could give the thread no arena
//   (an address-space limit too tight for another one: each block is then
//   mapped, and unmapped when freed, so the library's request needs a
//   mapping of its own), with the cache turned off
//   (glibc.malloc.tcache_count=0), or with another allocator interposed,
//   where another thread may take the freed block: there the probe only
//   shows that the memory was there a moment before.
// - whatever the caller's ThreadSetup adds (a Python thread state, for a
//   thread that hands results to Python).
// The caller waits until the thread has done so. When the system refuses the
// thread (a task limit, no room for its stack) or the thread cannot set up
// (no memory), the start fails as a value and nothing of the thread is left.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn::rt {

// Set-up beyond the exception state, run on the new thread.
struct ThreadSetup {
  // Before the body: 0 when the thread is ready, else the error number of
  // why it cannot run (ENOMEM). A failing prepare leaves nothing behind.
  int (*prepare)() noexcept = nullptr;
  // After the body returned: undoes a successful prepare.
  void (*release)() noexcept = nullptr;
};

struct ThreadStartError {
  static constexpr const char* kPrefix = "could not start a thread";
  // EAGAIN when the system refused the thread, ENOMEM when there was no
  // memory to start or set it up.
  int code = 0;
  // "could not start a thread: {the system's reason}", as the
  // std::system_error of the same code and prefix reads.
  std::string text() const;
};

std::expected<std::thread, ThreadStartError> start_thread(const char* name, std::move_only_function<void()> body,
                                                          ThreadSetup setup = {});

// Threads started together, which set up side by side, so the caller waits
// once for all of them rather than once per thread.
class StartingThreads {
 public:
  // Room for `count` starts; std::bad_alloc when there is none.
  explicit StartingThreads(std::size_t count);
  StartingThreads(const StartingThreads&) = delete;
  StartingThreads& operator=(const StartingThreads&) = delete;
  // finish() must have been called.
  ~StartingThreads();

  // Starts a thread as start_thread does, without waiting for its set-up:
  // false when the system refused it (nothing of it is left), with error()
  // saying why. At most `count` starts.
  bool start(const char* name, std::move_only_function<void()> body, ThreadSetup setup = {});

  // Waits until every thread started has set up or given up. The threads
  // that run, in the order they were started; a thread that gave up is
  // joined and left out, and error() says why.
  std::vector<std::thread> finish();

  // The first refusal or failed set-up, if any.
  const std::optional<ThreadStartError>& error() const noexcept { return error_; }

 private:
  struct Report;
  void keep_first(ThreadStartError error) noexcept {
    if (!error_) error_ = error;
  }

  std::vector<std::unique_ptr<Report>> reports_;
  std::vector<std::thread> threads_;
  std::optional<ThreadStartError> error_;
};

// For a thread whose starter does not wait: starts it and returns as soon as
// the system has, and the thread then runs `body(true)` once set up, or
// `body(false)` when it could not set up, in which case the body must only
// give its work back (it has no exception state to fail with).
std::expected<std::thread, ThreadStartError> launch_thread(const char* name,
                                                           std::move_only_function<void(bool set_up)> body);

}  // namespace vorn::rt
