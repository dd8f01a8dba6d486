#pragma once
// The interpreter's exit as the module's threads see it: the exit gate.
//
// CPython 3.11 ends any thread whose state is not the finalising one with
// pthread_exit when it takes the interpreter lock after finalisation has
// begun. The forced unwind that follows runs the destructors of the module's
// frames without the lock, and ends the process where it meets a noexcept
// frame. So the module keeps its threads out of the interpreter's way:
// - The gate. An atexit callback, registered when the module is imported
//   and so run before finalisation begins, closes it: from then on the exit
//   has begun. It waits, without the lock, for the threads inside to leave,
//   so finalisation cannot begin while a thread is inside. The module's own
//   threads (the blocking threads) take the lock only inside, and a thread
//   that takes the lock back passes through it (interpreter_lock.hpp).
// - CPython's own rule, for the exits the gate does not see: a module first
//   imported while the atexit callbacks run (CPython never runs a callback
//   registered then), and a child forked after its parent's exit began. Once
//   CPython records the thread state that finalises, the exit has begun for
//   every other thread too.
// - Once the exit has begun, a thread that neither closed the gate nor
//   finalises leaves Python alone: it enters no more, takes no lock back
//   (it parks for good instead), and drops no reference (ref.hpp).
//
// A forced unwind still reaches the module where a thread inside Python code
// that the module called takes the lock after finalisation began with the
// gate open (the exits above), or where a finaliser that a drop ran does so.
// It passes through the module's frames, whose destructors drop nothing once
// the exit has begun, up to the interpreter (guard.hpp), except at the
// three places where the thread takes the lock for the module: taking it
// back (take_back), a blocking thread taking it (interpreter_lock.hpp), and
// dropping a last reference. There it ends: the thread parks for good,
// holding whatever the interrupted code held, as CPython leaves it.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <exception>

namespace vorn::py {

namespace detail {
// Set under the gate's mutex by the thread that closes it.
extern constinit std::atomic<bool> gate_closed;
extern constinit thread_local bool runs_exit [[gnu::tls_model("initial-exec")]];
}  // namespace detail

}  // namespace vorn::py

// Where CPython records the thread state that finalises the interpreter: 0
// until finalisation begins (cpython_finalizing.c reads the layout).
extern "C" const std::uintptr_t* const vorn_py_finalizing_slot;

namespace vorn::py {

// The thread state that finalises the interpreter, or null before that.
inline PyThreadState* finalizing_thread_state() noexcept {
  return reinterpret_cast<PyThreadState*>(__atomic_load_n(vorn_py_finalizing_slot, __ATOMIC_RELAXED));
}

// Whether the exit has begun: the gate closed, or finalisation began. From
// any thread, with or without the lock; cheap enough for every drop.
inline bool exit_began() noexcept {
  return detail::gate_closed.load(std::memory_order_relaxed) || finalizing_thread_state() != nullptr;
}

// Whether this thread must leave Python alone: the exit has begun and this
// thread neither closed the gate nor finalises the interpreter.
bool shut_out_by_exit() noexcept;

// Inside a catch-all: whether what is being handled is no C++ exception but
// a forced unwind (pthread_exit's, as CPython ends a thread; or another
// language's unwind). It has no object to bind a reference to, and the C++
// runtime keeps no type for it, so it is told by having no exception_ptr:
// current_exception gives none for an exception that is not C++'s. A
// catch-all rethrows it first, or parks where the unwind ends, since one
// that it swallowed would end the process.
inline bool handling_forced_unwind() noexcept { return !std::current_exception(); }

// Enters the gate, or returns false without entering once the exit shuts
// this thread out. Inside, the thread may take and give up the lock; a
// closing gate waits until it leaves. Re-entrant: a thread already inside
// always enters again, so it never waits at the gate while the exit waits
// for it. Called without the lock held, or by a thread inside already; a
// task step never enters (it would hold back a fork).
[[nodiscard]] bool enter_gate() noexcept;
// Leaves the gate, once per successful enter_gate.
void leave_gate() noexcept;

namespace detail {
// Drops the last reference to `object`, with the lock held. A finaliser it
// runs that takes the lock back after finalisation began on another thread
// ends in a park here, not in a forced unwind out of the caller (most often
// a destructor, which is noexcept).
void drop_last(PyObject* object) noexcept;
// A drop once the exit has begun: only a thread that may still use Python
// (the one that closed the gate, or the one that finalises) gives the
// reference back; elsewhere it is left to the exit.
void drop_while_exiting(PyObject* object) noexcept;
}  // namespace detail

}  // namespace vorn::py
