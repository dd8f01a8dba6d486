#include "platform/runtime/asyncio.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "platform/python/guard.hpp"
#include "platform/python/import.hpp"
#include "platform/python/interpreter_lock.hpp"
#include "platform/python/module.hpp"
#include "platform/python/once.hpp"
#include "platform/runtime/fork.hpp"
#include "platform/runtime/runtime.hpp"

namespace vorn::rt::asyncio {
namespace {

// Attribute names and functions looked up once per process.
struct Names {
  py::Ref add_done_callback, create_future, call_soon_threadsafe, cancelled, set_result, set_exception, context;
  py::Ref get_running_loop;  // asyncio.get_running_loop
  py::Ref context_keyword;   // ("context",)
};

py::Result<const Names*> names() {
  static py::OnceCell<Names> cell;
  return cell.try_get_or_init([]() -> py::Result<Names> {
    Names made;
    const auto intern = [](const char* text) { return py::Ref::steal(PyUnicode_InternFromString(text)); };
    made.add_done_callback = intern("add_done_callback");
    made.create_future = intern("create_future");
    made.call_soon_threadsafe = intern("call_soon_threadsafe");
    made.cancelled = intern("cancelled");
    made.set_result = intern("set_result");
    made.set_exception = intern("set_exception");
    made.context = intern("context");
    if (!made.add_done_callback || !made.create_future || !made.call_soon_threadsafe || !made.cancelled ||
        !made.set_result || !made.set_exception || !made.context) {
      return py::fail_fetched();
    }
    made.context_keyword = py::Ref::steal(PyTuple_Pack(1, made.context.get()));
    if (!made.context_keyword) return py::fail_fetched();
    // Looked up, not imported (import.hpp says why): a caller with a running
    // loop has imported asyncio, and one without fails as asyncio would tell it.
    auto module = py::imported_module("asyncio");
    if (!module) return std::unexpected(std::move(module.error()));
    if (!*module) return py::fail(PyExc_RuntimeError, "no running event loop");
    made.get_running_loop = py::Ref::steal(PyObject_GetAttrString(module->get(), "get_running_loop"));
    if (!made.get_running_loop) return py::fail_fetched();
    return made;
  });
}

// Whether `future.cancelled()`; a failure counts as cancelled, so nothing is
// delivered to a future that cannot answer.
bool is_cancelled(const Names& n, PyObject* future) {
  py::Ref answer = py::Ref::steal(PyObject_CallMethodNoArgs(future, n.cancelled.get()));
  if (!answer) {
    PyErr_Clear();
    return true;
  }
  return answer.get() == Py_True;
}

// The failure of an awaitable started once the interpreter exits.
constexpr std::string_view kExitingText = "the interpreter is exiting";

// ----- the stop signal -----

// The sending end, held by the future's done-callback.
struct StopSender {
  std::shared_ptr<StopSource> source;
};

constexpr const char* kStopSenderName = "vorn.stop_sender";

StopSender& sender_of(PyObject* capsule) {
  return *static_cast<StopSender*>(PyCapsule_GetPointer(capsule, kStopSenderName));
}

PyObject* on_future_done(PyObject* capsule, PyObject* future) {
  StopSender& sender = sender_of(capsule);
  if (!sender.source) Py_RETURN_NONE;
  auto n = names();
  if (n && is_cancelled(**n, future)) sender.source->request_stop();
  if (!n) PyErr_Clear();
  sender.source.reset();
  Py_RETURN_NONE;
}

PyMethodDef on_future_done_def{"_vorn_stop_on_cancel", &on_future_done, METH_O, nullptr};

// ----- completion on the loop's thread -----

// complete(future, value, is_exception): sets the result or the exception
// unless the future was cancelled meanwhile.
PyObject* complete(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 3) {
    PyErr_SetString(PyExc_TypeError, "complete() takes 3 arguments");
    return nullptr;
  }
  auto n = names();
  if (!n) {
    std::move(n.error()).raise();
    return nullptr;
  }
  if (is_cancelled(**n, args[0])) Py_RETURN_NONE;
  PyObject* method = args[2] == Py_True ? (*n)->set_exception.get() : (*n)->set_result.get();
  return PyObject_CallMethodOneArg(args[0], method, args[1]);
}

PyMethodDef complete_def{"_vorn_complete_future", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&complete)),
                         METH_FASTCALL, nullptr};

py::Result<PyObject*> complete_function() {
  static py::OnceCell<py::Ref> cell;
  auto function = cell.try_get_or_init([]() -> py::Result<py::Ref> {
    py::Ref made = py::Ref::steal(PyCFunction_New(&complete_def, nullptr));
    if (!made) return py::fail_fetched();
    return made;
  });
  if (!function) return std::unexpected(std::move(function.error()));
  return (*function)->get();
}

// ----- one call -----

// What a started call holds of Python: touched only under the interpreter lock.
struct PendingCall {
  PendingCall* next = nullptr;  // in the delivery queue
  py::Ref loop;
  py::Ref future;
  py::Ref context;
  std::unique_ptr<Outcome> outcome;
  End end{End::Kind::stopped, nullptr};

  // Leaves the references behind, for an interpreter that is gone.
  void abandon() noexcept {
    (void)loop.release();
    (void)future.release();
    (void)context.release();
  }

  // Hands the outcome to the future's loop. False when the loop could not
  // take it for want of memory even after everything else was let go: the
  // caller tries again later, since a caller left waiting would wait forever.
  bool deliver() {
    auto n = names();
    if (!n) {
      PyErr_Clear();
      return true;
    }
    if (end.kind == End::Kind::stopped) return true;
    py::Ref answer = py::Ref::steal(PyObject_CallMethodNoArgs(future.get(), (*n)->cancelled.get()));
    if (!answer) return !cleared_memory_error();  // a future that cannot answer is left alone
    if (answer.get() == Py_True) return true;
    if (!value) make_value();
    if (schedule(**n)) return true;
    if (!cleared_memory_error()) return true;  // a closed loop refuses; nothing more to do then
    // Room first: the value goes, and the failure for memory running out,
    // as small as it can be, takes its place.
    value = py::Ref();
    value = memory_failure();
    is_exception = true;
    return schedule(**n) || !cleared_memory_error();
  }

  py::Ref value;  // made once, kept for a delivery tried again
  bool is_exception = true;

 private:
  void make_value() {
    if (end.kind == End::Kind::finished) {
      try {
        auto converted = outcome->to_python();
        if (converted) {
          value = std::move(*converted);
          is_exception = false;
        } else {
          value = converted.error().exception();
        }
      } catch (...) {
        if (py::handling_forced_unwind()) throw;
        value = escaped_value(std::current_exception());
      }
    } else {
      value = escaped_value(end.panic);
    }
    outcome->drop_result();
    if (!value) value = memory_failure();
  }

  // call_soon_threadsafe(complete, future, value, is_exception, context=context)
  bool schedule(const Names& n) {
    auto function = complete_function();
    if (!value || !function) return false;
    PyObject* args[] = {loop.get(), *function, future.get(), value.get(), is_exception ? Py_True : Py_False,
                        context.get()};
    return static_cast<bool>(
        py::Ref::steal(PyObject_VectorcallMethod(n.call_soon_threadsafe.get(), args, 5, n.context_keyword.get())));
  }

  // The awaitable's failure for memory running out or, when not even that
  // can be made, the interpreter's own MemoryError, which it keeps in reserve.
  py::Ref memory_failure() {
    PyErr_Clear();
    try {
      if (py::Ref made = outcome->failure(py::kMemoryExhaustedText).exception()) return made;
    } catch (...) {
      if (py::handling_forced_unwind()) throw;
    }
    PyErr_NoMemory();
    return fetched_exception();
  }

  static py::Ref fetched_exception() {
    PyObject* type = nullptr;
    PyObject* error = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &error, &traceback);
    if (type == nullptr) return {};
    PyErr_NormalizeException(&type, &error, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return py::Ref::steal(error);
  }

  // Whether the error set is a MemoryError; clears it either way.
  static bool cleared_memory_error() {
    const bool memory = PyErr_ExceptionMatches(PyExc_MemoryError) != 0;
    PyErr_Clear();
    return memory;
  }

 public:
  // The exception for a C++ exception that escaped the work or the
  // conversion of its value: memory running out is the awaitable's own
  // failure, anything else the bridge's panic exception. Null when even that
  // cannot be made (the Python error is cleared by the caller).
  py::Ref escaped_value(const std::exception_ptr& caught) const {
    try {
      if (py::is_memory_exhaustion(caught)) return outcome->failure(py::kMemoryExhaustedText).exception();
      return panic_value(panic_text(caught));
    } catch (...) {
      if (py::handling_forced_unwind()) throw;
      return {};
    }
  }

  static std::string panic_text(const std::exception_ptr& panic) {
    try {
      std::rethrow_exception(panic);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "panic with a payload that is not text";
    }
  }

  static py::Ref panic_value(const std::string& text) {
    return py::Ref::steal(PyObject_CallFunction(panic_exception_type(), "s#", text.data(),
                                                static_cast<Py_ssize_t>(text.size())));
  }
};

// The blocking threads hand results over with interpreter thread states of
// their own (interpreter_lock.hpp).
[[maybe_unused]] const bool pool_threads_set_up =
    (set_blocking_thread_setup({&py::make_own_thread_state, &py::drop_own_thread_state}), true);

// Ended calls wait here for a blocking-pool thread, which takes the
// interpreter lock once for all that are waiting. Queuing one needs no
// memory: a task whose memory ran out still hands its failure over.
class DeliveryQueue {
 public:
  static constexpr std::chrono::milliseconds kRetryPause{20};

  void push(std::unique_ptr<PendingCall> call) noexcept {
    bool start_job;
    {
      std::lock_guard lock(mutex_);
      PendingCall* added = call.release();
      if (tail_ != nullptr) tail_->next = added;
      else head_ = added;
      tail_ = added;
      start_job = !std::exchange(job_queued_, true);
    }
    if (start_job) job_.post();
  }

  // Around a fork: the child forgets the calls of the parent's tasks (their
  // futures belong to the parent's loops) and the job that would deliver them.
  void hold_for_fork() noexcept { mutex_.lock(); }
  void release_after_fork(bool in_child) noexcept {
    if (in_child) {
      head_ = tail_ = nullptr;
      job_queued_ = false;
    }
    mutex_.unlock();
  }

 private:
  static void drain_job(void* queue) { static_cast<DeliveryQueue*>(queue)->drain(); }

  void drain() {
    for (;;) {
      PendingCall* taken;
      {
        std::lock_guard lock(mutex_);
        taken = std::exchange(head_, nullptr);
        tail_ = nullptr;
        if (taken == nullptr) {
          job_queued_ = false;
          return;
        }
      }
      Batch batch{taken};
      if (!py::with_lock_on_own_thread(&Batch::deliver_all, &batch)) {
        // Exiting: nothing is delivered any more, and the calls' references are left to the exit.
        while (taken != nullptr) {
          std::unique_ptr<PendingCall> call(std::exchange(taken, taken->next));
          call->abandon();
        }
        continue;
      }
      PendingCall* again = batch.again;
      PendingCall* again_tail = batch.again_tail;
      if (again != nullptr) {
        // Memory may come back (the process frees some, or a limit is
        // lifted); until then the calls wait, ahead of later ones.
        std::this_thread::sleep_for(kRetryPause);
        std::lock_guard lock(mutex_);
        again_tail->next = head_;
        if (head_ == nullptr) tail_ = again_tail;
        head_ = again;
      }
    }
  }

  // One drain's calls, delivered with the interpreter lock held.
  struct Batch {
    PendingCall* taken;
    PendingCall* again = nullptr;  // calls the loop could not take for want of memory
    PendingCall* again_tail = nullptr;

    static void deliver_all(void* batch) { static_cast<Batch*>(batch)->deliver_all(); }
    void deliver_all() {
      while (taken != nullptr) {
        std::unique_ptr<PendingCall> call(std::exchange(taken, taken->next));
        if (!call->deliver()) {
          call->next = nullptr;
          (again_tail != nullptr ? again_tail->next : again) = call.get();
          again_tail = call.release();
          continue;
        }
        call.reset();  // its references go while the lock is held
      }
    }
  };

  std::mutex mutex_;
  PendingCall* head_ = nullptr;
  PendingCall* tail_ = nullptr;
  bool job_queued_ = false;
  BlockingJob job_{&drain_job, this};
};

py::Immortal<DeliveryQueue> the_deliveries;
DeliveryQueue& deliveries() { return *the_deliveries; }

const fork::Part bridge_takes_part_in_forks({
    .prepare = [] () noexcept { deliveries().hold_for_fork(); },
    .parent = [] () noexcept { deliveries().release_after_fork(false); },
    .child = [] () noexcept { deliveries().release_after_fork(true); },
});

}  // namespace

PyObject* panic_exception_type() {
  static py::OnceCell<py::Ref> cell;
  return py::exception_type(cell, "vorn_agent.TaskPanicException", PyExc_Exception);
}

py::Result<py::Ref> start(Task<void> body, std::unique_ptr<Outcome> outcome) {
  // Nothing started once the interpreter exits would be delivered.
  if (py::exit_began()) return std::unexpected(outcome->failure(kExitingText));
  auto n = names();
  if (!n) return std::unexpected(std::move(n.error()));
  if (auto watched = py::close_gate_at_exit(); !watched) return std::unexpected(std::move(watched.error()));
  // Threads that cannot start are this call's failure; the next call tries
  // again. The blocking pool's threads take the interpreter lock as they
  // start, so it is given up meanwhile.
  if (!runtime_running()) {
    std::expected<void, ThreadStartError> running;
    {
      py::Unlocked unlocked;
      running = ensure_runtime();
    }
    if (!running) return std::unexpected(outcome->failure(running.error().text()));
  }

  auto call = std::make_unique<PendingCall>();
  call->loop = py::Ref::steal(PyObject_CallNoArgs((*n)->get_running_loop.get()));
  if (!call->loop) return py::fail_fetched();
  call->context = py::Ref::steal(PyContext_CopyCurrent());
  if (!call->context) return py::fail_fetched();

  auto stop = std::make_shared<StopSource>();
  call->future = py::Ref::steal(PyObject_CallMethodNoArgs(call->loop.get(), (*n)->create_future.get()));
  if (!call->future) return py::fail_fetched();

  auto* sender = new StopSender{stop};
  py::Ref capsule = py::Ref::steal(PyCapsule_New(sender, kStopSenderName, [](PyObject* held) {
    delete static_cast<StopSender*>(PyCapsule_GetPointer(held, kStopSenderName));
  }));
  if (!capsule) {
    delete sender;
    return py::fail_fetched();
  }
  py::Ref callback = py::Ref::steal(PyCFunction_New(&on_future_done_def, capsule.get()));
  if (!callback) return py::fail_fetched();
  py::Ref attached =
      py::Ref::steal(PyObject_CallMethodOneArg(call->future.get(), (*n)->add_done_callback.get(), callback.get()));
  if (!attached) return py::fail_fetched();

  py::Ref future = call->future;
  call->outcome = std::move(outcome);
  spawn(
      std::move(body),
      [call = std::move(call)](End end) mutable {
        call->end = std::move(end);
        deliveries().push(std::move(call));
      },
      std::move(stop));
  return future;
}

}  // namespace vorn::rt::asyncio
