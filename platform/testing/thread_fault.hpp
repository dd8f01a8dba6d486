#pragma once
// Thread starts that fail on demand, for tests of what code does when the
// system refuses a thread (a task limit, no room for a stack). A program that
// carries the seam (vorn_gtest's THREAD_FAULT, or the shared library
// libvorn_thread_fault.so preloaded into a Python process) has its own
// pthread_create: it counts the starts of every thread of the process and
// passes them on to the C library's, except the one an armed fault picks,
// which fails with EAGAIN as a refused start does. A sticky fault also fails
// every start after it.
//
// The C functions are for a process that cannot include this header
// (Python's ctypes, through the preloaded library).

#include <cstddef>

extern "C" {
[[gnu::visibility("default")]] void vorn_thread_fault_arm(std::size_t nth, int sticky);
[[gnu::visibility("default")]] void vorn_thread_fault_disarm();
// Whether the picked start was reached (and failed).
[[gnu::visibility("default")]] int vorn_thread_fault_fired();
// The starts counted while armed, failed ones included.
[[gnu::visibility("default")]] std::size_t vorn_thread_fault_starts();
}

namespace vorn::testing {

// Arms a fault that fails the `nth` thread start counted from now (from 1).
class ThreadStartFault {
 public:
  explicit ThreadStartFault(std::size_t nth, bool sticky = false) { vorn_thread_fault_arm(nth, sticky ? 1 : 0); }
  ~ThreadStartFault() { disarm(); }
  ThreadStartFault(const ThreadStartFault&) = delete;
  ThreadStartFault& operator=(const ThreadStartFault&) = delete;

  void disarm() { vorn_thread_fault_disarm(); }
  bool fired() const { return vorn_thread_fault_fired() != 0; }
  std::size_t starts() const { return vorn_thread_fault_starts(); }
};

// Runs `attempt(fault)` with its 1st, 2nd, 3rd ... thread start failing until
// an attempt starts no more threads than that; `attempt` disarms before it
// checks. Returns how many attempts fired: the operation's thread starts, or
// `limit + 1` for a runaway.
template <class Attempt>
std::size_t sweep_thread_starts(Attempt&& attempt, std::size_t limit = 1000) {
  for (std::size_t nth = 1; nth <= limit; ++nth) {
    ThreadStartFault fault(nth);
    attempt(fault);
    fault.disarm();
    if (!fault.fired()) return nth - 1;
  }
  return limit + 1;
}

}  // namespace vorn::testing
