#pragma once
// The bridge between asyncio and the runtime: a native method returns an
// asyncio future of the caller's running loop, and its work runs as one task
// on the runtime.
//
// Starting one, on the calling thread with the interpreter lock: look up the
// running loop (asyncio's RuntimeError without one) and copy the context,
// create the future, attach a done-callback that stops the task when the
// future is cancelled, start the task, return the future.
//
// Delivering, on the runtime's blocking pool, which takes the interpreter
// lock: nothing for a cancelled future; otherwise the outcome becomes its
// Python object (a work error: RuntimeError "{operation}: {message}"; memory
// running out in the work or in the conversion of its value, a std::bad_alloc
// or std::length_error: the same failure with the message "memory exhausted";
// any other C++ exception escaping them: the bridge's panic exception) and
// call_soon_threadsafe completes the future on the loop's thread, within the
// copied context, unless it was cancelled meanwhile. Once the interpreter
// begins to exit (its atexit callbacks reach the module's, see
// platform/python/interpreter_lock.hpp) nothing is delivered any more, the
// task's Python references are left alone, and an awaitable started then
// fails at once with "the interpreter is exiting"; before that they are
// always dropped under the interpreter lock.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/python/convert.hpp"
#include "platform/python/error.hpp"
#include "platform/runtime/task.hpp"

namespace vorn::rt::asyncio {

// The work of an awaitable: its value, or the message of its error.
template <class T>
using Work = Task<std::expected<T, std::string>>;

// Builds the Python object of a success value, under the interpreter lock.
template <class T>
using ToPython = py::Result<py::Ref> (*)(T&&);

// The bridge's panic exception (derives from Exception), created once.
PyObject* panic_exception_type();

// What a task leaves for delivery.
class Outcome {
 public:
  virtual ~Outcome() = default;
  // Under the interpreter lock, after the work finished: its result, or the
  // exception to set.
  virtual py::Result<py::Ref> to_python() = 0;
  // The awaitable's failure with `message`: RuntimeError "{operation}: {message}".
  virtual py::Error failure(std::string_view message) const = 0;
  // Frees what the work produced, once its Python object is made (or could
  // not be): a delivery that finds memory gone makes room first.
  virtual void drop_result() noexcept {}
};

// Starts an awaitable whose task runs `body`, which fills `outcome`.
py::Result<py::Ref> start(Task<void> body, std::unique_ptr<Outcome> outcome);

namespace detail {

template <class T>
class TypedOutcome final : public Outcome {
 public:
  TypedOutcome(const char* operation, ToPython<T> convert) : operation_(operation), convert_(convert) {}

  py::Result<py::Ref> to_python() override {
    if (!result_->has_value()) return std::unexpected(failure(result_->error()));
    return convert_(std::move(**result_));
  }

  py::Error failure(std::string_view message) const override {
    return py::Error(PyExc_RuntimeError, std::string(operation_) + ": " + std::string(message));
  }

  void drop_result() noexcept override { result_.reset(); }

  static Task<void> fill(Work<T> work, TypedOutcome* into) { into->result_.emplace(co_await std::move(work)); }
  static Task<void> fill_infallible(Task<T> work, TypedOutcome* into) {
    into->result_.emplace(co_await std::move(work));
  }

 private:
  const char* operation_;
  ToPython<T> convert_;
  std::optional<std::expected<T, std::string>> result_;
};

}  // namespace detail

// An awaitable of `work`; a failure reads "{operation}: {message}".
template <class T>
py::Result<py::Ref> awaitable(Work<T> work, const char* operation, ToPython<T> convert) {
  auto outcome = std::make_unique<detail::TypedOutcome<T>>(operation, convert);
  Task<void> body = detail::TypedOutcome<T>::fill(std::move(work), outcome.get());
  return start(std::move(body), std::move(outcome));
}

// An awaitable of `work`, which has no failures of its own; those of the
// bridge (memory running out, the interpreter exiting) read as above.
template <class T>
py::Result<py::Ref> awaitable(Task<T> work, const char* operation, ToPython<T> convert) {
  auto outcome = std::make_unique<detail::TypedOutcome<T>>(operation, convert);
  Task<void> body = detail::TypedOutcome<T>::fill_infallible(std::move(work), outcome.get());
  return start(std::move(body), std::move(outcome));
}

}  // namespace vorn::rt::asyncio
