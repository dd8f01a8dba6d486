#include "platform/runtime/asyncio.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/python/binding.hpp"
#include "platform/python/interpreter_lock.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/block_on.hpp"

namespace vorn::rt::asyncio {
namespace {

using namespace std::chrono_literals;

std::atomic<bool> sleeper_dropped{false};

struct FlagOnDestroy {
  std::atomic<bool>* flag;
  ~FlagOnDestroy() {
    flag->store(true);
    flag->notify_all();
  }
};

Work<long> value_work() {
  co_await sleep_for(1ms);
  co_return 42;
}
Work<long> error_work() { co_return std::unexpected(std::string("it broke")); }
Work<long> panic_work() {
  co_await sleep_for(1ms);
  throw std::runtime_error("an invariant broke");
}
// Memory running out inside the work, as an allocation sized by its input would.
Work<long> exhausted_work() {
  co_await sleep_for(1ms);
  throw std::bad_alloc();
}
// A size past what a container can hold: the standard library's std::length_error.
Work<long> oversized_work(std::size_t size) {
  co_await sleep_for(1ms);
  std::string room;
  room.reserve(size);
  co_return 0;
}
rt::Task<long> exhausted_infallible_work() {
  co_await sleep_for(1ms);
  throw std::bad_alloc();
}
Work<long> sleeping_work() {
  FlagOnDestroy flag{&sleeper_dropped};
  co_await sleep_for(10s);
  co_return 0;
}

py::Result<py::Ref> to_int(long&& value) { return py::to_python(value); }
py::Result<py::Ref> refuse(long&&) { return py::fail(PyExc_ValueError, "cannot convert"); }
py::Result<py::Ref> exhaust(long&&) { throw std::bad_alloc(); }
py::Result<py::Ref> throw_number(long&&) { throw 7; }

// start(kind): an awaitable of one of the works above.
PyObject* start(PyObject*, PyObject* kind_object) {
  const std::string kind = PyUnicode_AsUTF8(kind_object);
  const std::size_t largest = std::numeric_limits<std::size_t>::max();
  py::Result<py::Ref> future =
      kind == "value"                  ? awaitable<long>(value_work(), "op", &to_int)
      : kind == "error"                ? awaitable<long>(error_work(), "op", &to_int)
      : kind == "panic"                ? awaitable<long>(panic_work(), "op", &to_int)
      : kind == "conversion"           ? awaitable<long>(value_work(), "op", &refuse)
      : kind == "exhausted"            ? awaitable<long>(exhausted_work(), "op", &to_int)
      : kind == "oversized"            ? awaitable<long>(oversized_work(largest), "op", &to_int)
      : kind == "exhausted conversion" ? awaitable<long>(value_work(), "op", &exhaust)
      : kind == "odd conversion"       ? awaitable<long>(value_work(), "op", &throw_number)
      : kind == "exhausted infallible" ? awaitable<long>(exhausted_infallible_work(), "infallible", &to_int)
                                       : awaitable<long>(sleeping_work(), "op", &to_int);
  if (!future) {
    std::move(future.error()).raise();
    return nullptr;
  }
  return future->release();
}

PyMethodDef start_def{"start", &start, METH_O, nullptr};

constexpr const char* kScript = R"(
import asyncio

async def main():
    seen = []
    for kind in ("value", "error", "panic", "conversion", "odd conversion", "exhausted", "oversized",
                 "exhausted conversion", "exhausted infallible"):
        try:
            seen.append(("result", await start(kind)))
        except BaseException as e:
            seen.append((type(e).__name__, str(e), isinstance(e, Exception)))
    sleeper = start("sleep")
    await asyncio.sleep(0.05)
    sleeper.cancel()
    try:
        await sleeper
    except asyncio.CancelledError:
        seen.append("cancelled")
    return seen

try:
    start("value")
except RuntimeError as e:
    outside = str(e)
seen = asyncio.run(main())
)";

TEST(AsyncioBridge, DeliversResultsErrorsPanicsMemoryExhaustionAndStopsCancelledWork) {
  py::Ref globals = py::Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  py::Ref function = py::Ref::steal(PyCFunction_New(&start_def, nullptr));
  PyDict_SetItemString(globals.get(), "start", function.get());
  py::Ref ran = py::Ref::steal(PyRun_String(kScript, Py_file_input, globals.get(), globals.get()));
  if (!ran) PyErr_Print();
  ASSERT_TRUE(ran);

  EXPECT_STREQ(PyUnicode_AsUTF8(PyDict_GetItemString(globals.get(), "outside")), "no running event loop");
  py::Ref shown = py::Ref::steal(PyObject_Repr(PyDict_GetItemString(globals.get(), "seen")));
  EXPECT_STREQ(PyUnicode_AsUTF8(shown.get()),
               "[('result', 42), ('RuntimeError', 'op: it broke', True), "
               "('TaskPanicException', 'an invariant broke', True), ('ValueError', 'cannot convert', True), "
               "('TaskPanicException', 'panic with a payload that is not text', True), "
               // Memory running out is the awaitable's ordinary failure, wherever it happens.
               "('RuntimeError', 'op: memory exhausted', True), ('RuntimeError', 'op: memory exhausted', True), "
               "('RuntimeError', 'op: memory exhausted', True), ('RuntimeError', 'infallible: memory exhausted', True), "
               "'cancelled']");
  // The cancelled work is dropped: this waits for it however long it takes.
  sleeper_dropped.wait(false);
  EXPECT_TRUE(sleeper_dropped.load());
  EXPECT_TRUE(PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(panic_exception_type()),
                               reinterpret_cast<PyTypeObject*>(PyExc_Exception)));
}

// A fork from Python holds the interpreter lock while it waits for every
// running task step, so a step that takes the lock would hang it: where
// checks are on, the module's way of taking the lock refuses a step.
Task<void> step_that_takes_the_interpreter_lock() {
  if (py::enter_gate()) py::leave_gate();
  co_return;
}

TEST(AsyncioBridgeDeathTest, ATaskStepThatTakesTheInterpreterLockFailsTheCheck) {
#if !defined(VORN_CHECKS)
  GTEST_SKIP() << "checks are off in this build";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The runtime's blocking threads take the lock as they start.
  py::Unlocked unlocked;
  EXPECT_DEATH(block_on(step_that_takes_the_interpreter_lock()), "a task step must not take the interpreter lock");
}

}  // namespace
}  // namespace vorn::rt::asyncio
