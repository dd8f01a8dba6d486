#pragma once
// Giving up and taking back the interpreter lock. This file and its source
// are the only places of the module that take the lock: every taking goes
// through the exit gate (exit_gate.hpp) and ends in a park, never in a
// forced unwind, when CPython would end the thread instead (a check in the
// Python tests holds the module to it).
//
// Rules the callers keep:
// - A thread takes the lock back holding none of the module's own locks: it
//   may park there for good, and the exiting thread may still need them.
//   One-time cells count what they hold, and where checks are on take_back
//   refuses a thread that holds one (once.hpp).
// - A task step never takes the lock (task.hpp): checked in enter_gate where
//   checks are on.

#include "platform/python/error.hpp"
#include "platform/python/exit_gate.hpp"

namespace vorn::py {

// Registers the gate's closing with atexit, once per process. The module's
// import does it; an awaitable does it too, for programs that embed the
// bridge without the module. With the interpreter lock held.
Status close_gate_at_exit();

// Takes the lock back with `state` (what PyEval_SaveThread gave), or parks
// this thread for good once the exit shuts it out: before the wait for the
// lock, or during it (CPython's pthread_exit then ends in the park). Called
// without the lock, holding none of the module's locks.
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

namespace detail {
// How many one-time cells' mutexes this thread holds (once.hpp); where checks
// are on, take_back and a park refuse a thread that holds any.
extern constinit thread_local int held_cell_mutexes [[gnu::tls_model("initial-exec")]];
}  // namespace detail

// Whether this thread holds the interpreter lock. Unlike PyGILState_Check it
// does not answer yes for every thread once a subinterpreter exists.
bool holds_interpreter_lock() noexcept;

// ----- the module's own threads -----

// Set-up of a thread of the module's own that hands results to Python (a
// blocking thread): its interpreter thread state, made as it starts and
// kept for its life, with the block the state keeps its frames in (a
// thread state's first frame needs fresh memory, which a delivery must not).
// 0, or ENOMEM when they cannot be had (the thread then does not start).
// Nothing for a program that runs no interpreter, or once the exit shut the
// thread out. It runs no code through the interpreter's "run" entry points,
// which reset process-wide state (the record of an uncaught
// KeyboardInterrupt, which makes the process end by SIGINT).
int make_own_thread_state() noexcept;

// For such a thread that ends (its runtime could not start all its threads).
void drop_own_thread_state() noexcept;

// Runs `body(context)` on such a thread with the lock held, inside the gate;
// false, without running it, once the exit shuts the thread out. Should
// finalisation begin meanwhile on another thread (an exit the gate does not
// see), the thread parks for good where it would take the lock. A C++
// exception from `body` passes, with the lock given up and the gate left.
bool with_lock_on_own_thread(void (*body)(void*), void* context);

}  // namespace vorn::py
