#pragma once
// Giving up and taking back the interpreter lock, and the interpreter's exit
// as the module's threads see it.
//
// CPython 3.11 ends any thread but the exiting one with pthread_exit when it
// takes the lock after finalisation has begun. The forced unwind that follows
// would run the module's destructors without the lock, and a noexcept frame on
// its way ends the process. So the module never takes the lock in a way that
// can meet finalisation:
// - Every thread takes the lock through the exit gate (take_back, or
//   enter_gate for the module's own threads). An atexit callback, registered
//   when the module is imported and so run before finalisation begins,
//   closes the gate and waits, without the lock, for those inside to leave.
//   Finalisation cannot begin while a thread is inside; the thread that runs
//   it still passes.
// - A Python thread that finds the gate closed parks for good instead of
//   taking the lock (newer CPython parks such threads itself); a thread of
//   the module's own leaves its work to the exit.
// - Once the gate is closed, a thread other than the exiting one drops no
//   references (Ref, release_later): they are left to the exit, so no
//   finaliser (a __del__) starts Python code in it from a module destructor.
// Forced unwinds that CPython starts in Python code the module calls (its own
// taking of the lock, when it switches threads) are let through: the guard
// rethrows them (guard.hpp).
//
// Rules the callers keep:
// - A thread takes the lock back holding none of the module's own locks: it
//   may park there for good, and the exiting thread may still need them.
// - A task step never takes the lock (task.hpp): checked in enter_gate where
//   checks are on.

#include <atomic>

#include "platform/python/error.hpp"
#include "platform/python/ref.hpp"

namespace vorn::py {

namespace detail {
// Set by the thread that runs the exit, when it closes the gate.
extern constinit thread_local bool runs_exit [[gnu::tls_model("initial-exec")]];
}  // namespace detail

// Whether the interpreter has begun to exit (its atexit callbacks reached the
// module's), from any thread.
inline bool exit_began() noexcept { return detail::exit_began.load(std::memory_order_acquire); }

// Whether the exit has begun and this thread is not the one running it: the
// thread must leave Python alone.
inline bool shut_out_by_exit() noexcept { return exit_began() && !detail::runs_exit; }

// Registers the gate's closing with atexit, once per process. The module's
// import does it; an awaitable does it too, for programs that embed the
// bridge without the module.
Status close_gate_at_exit();

// Enters the gate: false, without entering, once the exit shuts this thread
// out. Inside, this thread may take and give up the lock; the exit waits.
[[nodiscard]] bool enter_gate() noexcept;
void leave_gate() noexcept;

// Takes the lock back with `state` (what PyEval_SaveThread gave), or parks
// this thread for good once the exit shuts it out.
void take_back(PyThreadState* state) noexcept;

// Gives up the lock for its scope and takes it back at its end (take_back).
class Unlocked {
 public:
  Unlocked() noexcept : state_(PyEval_SaveThread()) {}
  ~Unlocked() { take_back(state_); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  PyThreadState* state_;
};

// Whether this thread holds the interpreter lock. Unlike PyGILState_Check it
// does not answer yes for every thread once a subinterpreter exists.
bool holds_interpreter_lock() noexcept;

}  // namespace vorn::py
