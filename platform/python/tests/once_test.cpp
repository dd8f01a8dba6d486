#include "platform/python/once.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/python/guard.hpp"

namespace vorn::py {
namespace {

// A thread filling a cell may give up the interpreter lock (an import does);
// another thread asking for the same cell meanwhile must neither deadlock nor
// run the initialiser a second time.
TEST(OnceCell, ConcurrentFirstUseRunsTheInitialiserOnceWithoutDeadlock) {
  static OnceCell<int> cell;
  std::atomic<int> runs{0};
  std::atomic<bool> filling{false};
  int seen_by_other = 0;

  PyThreadState* main_state = PyEval_SaveThread();
  std::thread filler([&] {
    PyGILState_STATE gil = PyGILState_Ensure();
    cell.get_or_init([&] {
      ++runs;
      filling = true;
      Py_BEGIN_ALLOW_THREADS
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Py_END_ALLOW_THREADS
      return 42;
    });
    PyGILState_Release(gil);
  });
  std::thread other([&] {
    while (!filling) std::this_thread::yield();
    PyGILState_STATE gil = PyGILState_Ensure();
    seen_by_other = cell.get_or_init([&] {
      ++runs;
      return 7;
    });
    PyGILState_Release(gil);
  });
  filler.join();
  other.join();
  PyEval_RestoreThread(main_state);

  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen_by_other, 42);
  EXPECT_EQ(cell.value(), 42);
}

TEST(ReleaseLater, ReferencesDroppedWithoutTheLockAreReleasedAtTheNextCall) {
  PyObject* object = PyList_New(0);
  Py_INCREF(object);  // the test keeps one reference to watch the count
  ASSERT_EQ(Py_REFCNT(object), 2);

  PyThreadState* main_state = PyEval_SaveThread();
  std::thread worker([&] { release_later(object); });
  worker.join();
  PyEval_RestoreThread(main_state);

  EXPECT_EQ(Py_REFCNT(object), 2);  // queued, not yet released
  { CallScope scope; }
  EXPECT_EQ(Py_REFCNT(object), 1);
  Py_DECREF(object);
}

TEST(CallScope, ABarredThreadCannotEnter) {
  BarredScope barred;
  EXPECT_THROW(CallScope scope, std::logic_error);
}

}  // namespace
}  // namespace vorn::py
