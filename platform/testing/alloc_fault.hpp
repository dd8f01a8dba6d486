#pragma once
// Allocation failure on demand, for tests of what code does when memory runs
// out. A suite that links the seam (vorn_gtest's ALLOC_FAULT) has its own
// malloc, calloc, realloc, the aligned forms and every global operator new:
// they count requests and pass them on to the real allocator (the sanitizer's
// in a sanitizer build, so its checks still see every block), except the one
// an armed fault picks, which fails as running out of memory does: the C
// functions return null, operator new throws std::bad_alloc (the nothrow form
// returns null).
//
// One fault is armed at a time. It counts the requests of the thread that
// armed it, of every thread, or of the threads that carry a given name when
// they ask (threads the code under test starts for itself, which the test
// cannot arm from, including ones it starts after the fault was armed), from
// the moment it is armed; frees are never counted and never fail.
// Under the sanitizers, watch one thread rather than all: failing the
// runtime's own requests on other threads trips its internal checks. A sticky
// fault also fails every request after the picked one, as a process whose
// memory is gone does.
//
// Checks (gtest assertions, messages) allocate too: disarm before checking.

#include <cstddef>
#include <cstdint>

namespace vorn::testing {

enum class FaultThreads { this_thread, all_threads, named };

class AllocationFault {
 public:
  struct Options {
    FaultThreads threads = FaultThreads::this_thread;
    bool sticky = false;
    // With FaultThreads::named: the name the watched threads are given
    // (pthread_setname_np; the first 15 bytes count, as the kernel keeps
    // them), compared at each request. A thread's requests before it takes
    // the name are not counted; while no thread has it the fault counts
    // nothing and never fires.
    const char* thread_name = nullptr;
  };

  // Arms a fault that fails the `nth` request counted from now (from 1).
  explicit AllocationFault(std::size_t nth) : AllocationFault(nth, Options{}) {}
  AllocationFault(std::size_t nth, Options options);
  ~AllocationFault() { disarm(); }
  AllocationFault(const AllocationFault&) = delete;
  AllocationFault& operator=(const AllocationFault&) = delete;

  // Stops counting and failing; what was seen stays readable.
  void disarm();
  // Whether the picked request was reached (and failed).
  bool fired() const;
  // The requests counted while armed, failed ones included.
  std::size_t requests() const;
};

// The most attempts a sweep makes: an operation still reaching its failing
// request after this many is a runaway (one that retries forever, say).
inline constexpr std::size_t sweep_limit = 1'000'000;

// Calls `fails_at(nth)` for nth = 1, 2, 3 ... until it returns false. It arms a
// fault that fails the nth request, runs one attempt and says whether the
// fault fired. Returns how many attempts fired: the operation's failure
// points, or `limit + 1` when it was still firing at `limit`, so that a test
// can say so rather than loop.
template <class FailsAt>
std::size_t count_failure_points(FailsAt&& fails_at, std::size_t limit = sweep_limit) {
  for (std::size_t nth = 1; nth <= limit; ++nth) {
    if (!fails_at(nth)) return nth - 1;
  }
  return limit + 1;
}

// Runs `attempt(fault)` with its 1st, 2nd, 3rd ... request failing, until an
// attempt completes without reaching the picked request. `attempt` runs with
// the fault armed; it disarms (fault.disarm()) before checking its outcome.
// Returns the failure points as count_failure_points does.
template <class Attempt>
std::size_t sweep_allocation_failures(Attempt&& attempt, AllocationFault::Options options = {},
                                      std::size_t limit = sweep_limit) {
  return count_failure_points(
      [&](std::size_t nth) {
        AllocationFault fault(nth, options);
        attempt(fault);
        fault.disarm();
        return fault.fired();
      },
      limit);
}

}  // namespace vorn::testing
