#include "platform/python/interpreter_lock.hpp"

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/meta/check.hpp"
#include "platform/python/once.hpp"
#include "platform/runtime/fork.hpp"

namespace vorn::py {
namespace detail {

constinit std::atomic<bool> exit_began{false};
constinit thread_local bool runs_exit [[gnu::tls_model("initial-exec")]] = false;

void drop_while_exiting(PyObject* object) noexcept {
  if (runs_exit) Py_DECREF(object);
}

}  // namespace detail
namespace {

class ExitGate {
 public:
  bool enter() {
    VORN_CHECK(!rt::fork::in_step(), "a task step must not take the interpreter lock");
    std::lock_guard lock(mutex_);
    if (shut_out_by_exit()) return false;
    ++inside_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (--inside_ == 0) left_.notify_all();
  }

  // With the interpreter lock held, which is given up while waiting.
  void close() {
    {
      std::lock_guard lock(mutex_);
      detail::runs_exit = true;
      detail::exit_began.store(true, std::memory_order_release);
    }
    PyThreadState* state = PyEval_SaveThread();
    {
      std::unique_lock lock(mutex_);
      left_.wait(lock, [&] { return inside_ == 0; });
    }
    PyEval_RestoreThread(state);
  }

  // Around a fork: the child has none of the threads that were inside.
  void hold_for_fork() noexcept { mutex_.lock(); }
  void release_after_fork(bool in_child) noexcept {
    if (in_child) inside_ = 0;
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  int inside_ = 0;  // closed once the exit began (detail::exit_began, set under mutex_)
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

[[noreturn]] void park_for_good() noexcept {
  for (;;) ::pause();
}

// Finalisation that began without the gate closing: the atexit callbacks ran
// before the module could register its own (it was imported while they ran).
// Only the main thread finalises.
bool finalising_elsewhere() noexcept { return _Py_IsFinalizing() && ::gettid() != ::getpid(); }

}  // namespace

Status close_gate_at_exit() {
  static OnceCell<bool> cell;
  auto done = cell.try_get_or_init([]() -> Result<bool> {
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return fail_fetched();
    Ref function = Ref::steal(PyCFunction_New(&close_gate_def, nullptr));
    if (!function) return fail_fetched();
    Ref registered = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", function.get()));
    if (!registered) return fail_fetched();
    return true;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

bool enter_gate() noexcept { return gate().enter(); }
void leave_gate() noexcept { gate().leave(); }

void take_back(PyThreadState* state) noexcept {
  if (finalising_elsewhere() || !enter_gate()) park_for_good();
  PyEval_RestoreThread(state);
  leave_gate();
}

bool holds_interpreter_lock() noexcept {
  PyThreadState* current = _PyThreadState_UncheckedGet();
  return current != nullptr && current == PyGILState_GetThisThreadState();
}

}  // namespace vorn::py
