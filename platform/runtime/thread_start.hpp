#pragma once
// Starting the threads the module runs for itself: the runtime's workers and
// blocking pool, the HTTP transfer thread, the resolver's pool, searchers and
// output readers.
//
// A thread starts named and with every signal blocked (signals belong to the
// host's main thread). Before its body runs it sets up what it needs to fail
// gracefully later, so that once running it never needs fresh memory just to
// report that memory ran out:
// - its C++ exception state. Under Python the C++ runtime is loaded with the
//   extension, and keeps that state in thread storage made at the thread's
//   first throw; when the C library cannot make it then, it ends the process.
// - whatever the caller's ThreadSetup adds (a Python thread state, for a
//   thread that hands results to Python).
// The caller waits until the thread has done so. When the system refuses the
// thread (a task limit, no room for its stack) or the thread cannot set up
// (no memory), the start fails as a value and nothing of the thread is left.

#include <expected>
#include <functional>
#include <string>
#include <thread>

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

}  // namespace vorn::rt
