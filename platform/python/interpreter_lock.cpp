#include "platform/python/interpreter_lock.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

#include "platform/meta/check.hpp"
#include "platform/python/import.hpp"
#include "platform/python/once.hpp"
#include "platform/runtime/fork.hpp"

namespace vorn::py {
namespace detail {

constinit std::atomic<bool> gate_closed{false};
constinit thread_local bool runs_exit [[gnu::tls_model("initial-exec")]] = false;
constinit thread_local int held_cell_mutexes [[gnu::tls_model("initial-exec")]] = 0;

}  // namespace detail
namespace {

// How deep this thread is inside the gate (0: outside).
constinit thread_local int gate_depth [[gnu::tls_model("initial-exec")]] = 0;

[[noreturn]] void park_for_good() noexcept {
  VORN_CHECK(detail::held_cell_mutexes == 0, "a thread parks for good holding a one-time cell's mutex");
  for (;;) ::pause();
}

// CPython's rule: once it records the thread state that finalises, any
// other thread that takes the lock is ended.
bool finalising_elsewhere(PyThreadState* state) noexcept {
  PyThreadState* finalizing = finalizing_thread_state();
  return finalizing != nullptr && finalizing != state;
}

// Takes the lock with `state`, or parks for good where CPython would end
// the thread instead. The check first spares the wait; the catch covers
// finalisation that begins during it, when CPython's pthread_exit unwinds
// out of PyEval_RestoreThread: nothing of the module's lies between, and
// the unwind ends here.
void restore_or_park(PyThreadState* state) noexcept {
  if (finalising_elsewhere(state)) park_for_good();
  try {
    PyEval_RestoreThread(state);
  } catch (...) {  // C code only: a forced unwind
    park_for_good();
  }
}

class ExitGate {
 public:
  bool enter() {
    VORN_CHECK(!rt::fork::in_step(), "a task step must not take the interpreter lock");
    if (gate_depth > 0) {
      ++gate_depth;
      return true;
    }
    std::lock_guard lock(mutex_);
    if (shut_out_by_exit()) return false;
    ++inside_;
    gate_depth = 1;
    return true;
  }
  void leave() {
    if (--gate_depth > 0) return;
    std::lock_guard lock(mutex_);
    if (--inside_ == 0) left_.notify_all();
  }

  // On the thread that runs the exit, with the lock held, which is given up
  // while waiting (the threads inside may need it to leave).
  void close() {
    {
      std::lock_guard lock(mutex_);
      detail::runs_exit = true;
      detail::gate_closed.store(true, std::memory_order_release);
    }
    PyThreadState* state = PyEval_SaveThread();
    {
      std::unique_lock lock(mutex_);
      left_.wait(lock, [&] { return inside_ == 0; });
    }
    PyEval_RestoreThread(state);
  }

  // Around a fork. The child is a process of its own: none of the threads
  // that were inside came with it, and an exit that had begun in the parent
  // is not the child's, which exits when it will (an exit already under way
  // on the forking thread goes on, under CPython's own rule).
  void hold_for_fork() noexcept { mutex_.lock(); }
  void release_after_fork(bool in_child) noexcept {
    if (in_child) {
      inside_ = gate_depth > 0 ? 1 : 0;
      detail::runs_exit = false;
      detail::gate_closed.store(false, std::memory_order_relaxed);
    }
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  int inside_ = 0;  // threads inside, each counted once however deep
};

Immortal<ExitGate> the_gate;
ExitGate& gate() { return *the_gate; }

const rt::fork::Part exit_gate_takes_part_in_forks({
    .prepare = [] () noexcept { gate().hold_for_fork(); },
    .parent = [] () noexcept { gate().release_after_fork(false); },
    .child = [] () noexcept { gate().release_after_fork(true); },
});

PyObject* close_gate(PyObject*, PyObject*) {
  gate().close();
  Py_RETURN_NONE;
}

PyMethodDef close_gate_def{"_vorn_close_exit_gate", &close_gate, METH_NOARGS, nullptr};

}  // namespace

bool shut_out_by_exit() noexcept {
  if (detail::gate_closed.load(std::memory_order_acquire) && !detail::runs_exit) return true;
  PyThreadState* finalizing = finalizing_thread_state();
  return finalizing != nullptr && finalizing != PyGILState_GetThisThreadState();
}

Status close_gate_at_exit() {
  static OnceCell<bool> cell;
  auto done = cell.try_get_or_init([]() -> Result<bool> {
    auto register_at_exit = module_attribute("atexit", "register");
    if (!register_at_exit) return std::unexpected(std::move(register_at_exit.error()));
    Ref function = Ref::steal(PyCFunction_New(&close_gate_def, nullptr));
    if (!function) return fail_fetched();
    Ref registered = Ref::steal(PyObject_CallOneArg(register_at_exit->get(), function.get()));
    if (!registered) return fail_fetched();
    return true;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

bool enter_gate() noexcept { return gate().enter(); }
void leave_gate() noexcept { gate().leave(); }

void take_back(PyThreadState* state) noexcept {
  VORN_CHECK(detail::held_cell_mutexes == 0, "the interpreter lock is taken back holding a one-time cell's mutex");
  if (!enter_gate()) park_for_good();
  restore_or_park(state);
  leave_gate();
}

bool holds_interpreter_lock() noexcept {
  PyThreadState* current = _PyThreadState_UncheckedGet();
  return current != nullptr && current == PyGILState_GetThisThreadState();
}

namespace detail {

void drop_last(PyObject* object) noexcept {
  try {
    Py_DECREF(object);
  } catch (...) {  // C code only: a forced unwind, as a finaliser took the lock back
    park_for_good();
  }
}

void drop_while_exiting(PyObject* object) noexcept {
  if (!shut_out_by_exit()) drop_last(object);
}

}  // namespace detail

// ----- the module's own threads -----

namespace {

// The interpreter's own calls, as its threading module makes a thread state
// for a new thread: made without binding it (null when memory runs out,
// where PyThreadState_New would crash), then bound to the calling thread.
extern "C" void _PyThreadState_SetCurrent(PyThreadState* state);

// This thread's interpreter thread state, when it is one of the module's own.
// The interpreter frees it when it finalises (by then the gate is closed, or
// the thread parked) or in a child of a fork.
constinit thread_local PyThreadState* own_thread_state = nullptr;

// Code whose evaluation pushes one frame, made once: evaluated directly, not
// through the "run" entry points (see make_own_thread_state).
PyObject* frame_pushing_code() {
  static OnceCell<Ref> cell;
  auto code = cell.try_get_or_init([]() -> Result<Ref> {
    Ref made = Ref::steal(Py_CompileString("None", "<vorn-thread-setup>", Py_eval_input));
    if (!made) return fail_fetched();
    return made;
  });
  return code ? (*code)->get() : nullptr;
}

// The block a thread state keeps its frames in, made by a first frame; the
// interpreter keeps that first block for the thread state's life.
bool make_frame_block() {
  PyObject* code = frame_pushing_code();
  if (code == nullptr) return false;
  Ref globals = Ref::steal(PyDict_New());
  return globals && Ref::steal(PyEval_EvalCode(code, globals.get(), globals.get()));
}

}  // namespace

int make_own_thread_state() noexcept {
  if (!Py_IsInitialized()) return 0;  // a program that runs no interpreter
  if (!enter_gate()) return 0;        // exiting: nothing is delivered any more
  PyThreadState* state = _PyThreadState_Prealloc(PyInterpreterState_Main());
  if (state == nullptr) {
    leave_gate();
    return ENOMEM;
  }
  _PyThreadState_SetCurrent(state);
  restore_or_park(state);
  bool framed = false;
  try {
    try {
      framed = make_frame_block();
    } catch (const std::bad_alloc&) {
      // Memory ran out for the one-time code: as when the frame's own did.
    }
    PyErr_Clear();
    if (framed) {
      PyEval_SaveThread();
    } else {
      PyThreadState_Clear(state);
      PyThreadState_DeleteCurrent();  // gives up the lock
    }
  } catch (...) {  // C code only, memory aside: a forced unwind, as what it cleared ran a finaliser
    park_for_good();
  }
  leave_gate();
  if (!framed) return ENOMEM;
  own_thread_state = state;
  return 0;
}

void drop_own_thread_state() noexcept {
  PyThreadState* state = std::exchange(own_thread_state, nullptr);
  if (state == nullptr || !enter_gate()) return;  // once exiting, the interpreter frees it
  restore_or_park(state);
  try {
    PyThreadState_Clear(state);
    PyThreadState_DeleteCurrent();
  } catch (...) {  // C code only: a forced unwind
    park_for_good();
  }
  leave_gate();
}

bool with_lock_on_own_thread(void (*body)(void*), void* context) {
  if (!enter_gate()) return false;
  if (own_thread_state == nullptr) {
    // A thread that started while no interpreter ran (a program that starts
    // one later): its state is made here, once, and kept.
    try {
      PyGILState_Ensure();
    } catch (...) {  // C code only: a forced unwind
      park_for_good();
    }
    own_thread_state = PyThreadState_Get();
  } else {
    restore_or_park(own_thread_state);
  }
  try {
    body(context);
  } catch (...) {
    if (handling_forced_unwind()) park_for_good();
    PyEval_SaveThread();
    leave_gate();
    throw;
  }
  PyEval_SaveThread();
  leave_gate();
  return true;
}

}  // namespace vorn::py
