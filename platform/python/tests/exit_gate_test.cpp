// The interpreter's exit as the module's threads meet it. Each case runs in
// a child process (a death test), since it finalises or forks the
// interpreter; an alarm turns a hang into a failure.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/python/interpreter_lock.hpp"
#include "platform/python/once.hpp"
#include "platform/python/ref.hpp"

namespace vorn::py {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kHangSeconds = 20;

// Runs Python source on the main thread, which holds the lock.
bool run(const char* source) { return PyRun_SimpleString(source) == 0; }

// Keeps finalisation open for `seconds` after it begins, with the lock given
// up meanwhile: the interpreter flushes standard output once it is finalising.
bool hold_finalisation_open(double seconds) {
  PyObject* main = PyImport_AddModule("__main__");
  Ref delay = Ref::steal(PyFloat_FromDouble(seconds));
  if (main == nullptr || !delay || PyObject_SetAttrString(main, "delay", delay.get()) < 0) return false;
  return run(
      "import sys, time\n"
      "class HeldOpen:\n"
      "    def write(self, text): return len(text)\n"
      "    def flush(self):\n"
      "        if sys.is_finalizing(): time.sleep(delay)\n"
      "sys.stdout = HeldOpen()\n");
}

// Waits, with the lock given up, until `ready` is set.
void wait_without_the_lock(const std::atomic<bool>& ready) {
  Py_BEGIN_ALLOW_THREADS
  while (!ready.load()) std::this_thread::sleep_for(1ms);
  Py_END_ALLOW_THREADS
}

class ExitGateTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Set by hold_the_lock_at_exit, an atexit callback of the main thread's.
std::atomic<bool> main_holds_the_lock_at_exit{false};

// Holds the lock for a while as the last thing before finalisation begins:
// a thread that starts to wait for the lock meanwhile is still waiting when
// CPython records the finalising thread (only C code runs between).
PyObject* hold_the_lock_at_exit(PyObject*, PyObject*) {
  main_holds_the_lock_at_exit = true;
  std::this_thread::sleep_for(50ms);
  Py_RETURN_NONE;
}

PyMethodDef hold_the_lock_at_exit_def{"hold_the_lock_at_exit", &hold_the_lock_at_exit, METH_NOARGS, nullptr};

// Makes `definition` the only atexit callback: no Python code of another
// runs after it.
bool only_at_exit(PyMethodDef* definition) {
  Ref function = Ref::steal(PyCFunction_New(definition, nullptr));
  Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
  return function && atexit && Ref::steal(PyObject_CallMethod(atexit.get(), "_clear", nullptr)) &&
         Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", function.get()));
}

// The gate has not closed (its atexit callback was never registered, as for
// a module imported while the callbacks run): a thread waiting to take the
// lock back as finalisation begins parks instead of being ended there.
TEST_F(ExitGateTest, ATakeBackThatFinalisationOvertakesParks) {
  EXPECT_EXIT(
      {
        ::alarm(kHangSeconds);
        if (!hold_finalisation_open(0.3) || !only_at_exit(&hold_the_lock_at_exit_def)) ::_exit(2);
        std::atomic<bool> given_up{false};
        std::thread waiter([&] {
          PyGILState_Ensure();
          PyThreadState* state = PyEval_SaveThread();
          given_up = true;
          while (!main_holds_the_lock_at_exit.load()) std::this_thread::sleep_for(1ms);
          take_back(state);  // waits until finalisation has begun
          ::_exit(3);        // never: CPython lets no other thread in once it finalises
        });
        waiter.detach();
        wait_without_the_lock(given_up);
        ::_exit(Py_FinalizeEx() == 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A thread drops the last reference to an object whose finaliser gives up
// the lock; finalisation begins meanwhile and the finaliser's taking the
// lock back is where CPython ends the thread: the drop parks instead.
TEST_F(ExitGateTest, ADropWhoseFinaliserMeetsFinalisationParks) {
  EXPECT_EXIT(
      {
        ::alarm(kHangSeconds);
        if (!hold_finalisation_open(0.6)) ::_exit(2);
        if (!run("import time\n"
                 "class Slow:\n"
                 "    def __del__(self): time.sleep(0.2)\n")) {
          ::_exit(2);
        }
        std::atomic<bool> dropping{false};
        std::thread dropper([&] {
          PyGILState_Ensure();
          Ref slow = Ref::steal(PyRun_String("Slow()", Py_eval_input, PyModule_GetDict(PyImport_AddModule("__main__")),
                                             PyModule_GetDict(PyImport_AddModule("__main__"))));
          if (!slow) ::_exit(2);
          dropping = true;
          slow = Ref();  // the finaliser sleeps without the lock
          ::_exit(3);    // never
        });
        dropper.detach();
        wait_without_the_lock(dropping);
        ::_exit(Py_FinalizeEx() == 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A thread inside the gate (as a blocking thread is while it hands results
// over) that gives up and takes back the lock while the exit waits for it
// passes the gate again: it must not park while counted inside.
TEST_F(ExitGateTest, AThreadInsideTakesTheLockBackWhileTheExitWaitsForIt) {
  EXPECT_EXIT(
      {
        ::alarm(kHangSeconds);
        if (!close_gate_at_exit()) ::_exit(2);
        std::atomic<bool> inside{false};
        std::atomic<int> outcome{0};
        std::thread member([&] {
          if (!enter_gate()) ::_exit(5);
          PyGILState_STATE held = PyGILState_Ensure();
          inside = true;
          while (!exit_began()) {
            Unlocked unlocked;
            std::this_thread::sleep_for(1ms);
          }
          {
            Unlocked unlocked;  // the exit, waiting for this thread, has given up the lock
          }
          outcome = enter_gate() ? 1 : 6;  // and the gate lets it in again
          leave_gate();
          PyGILState_Release(held);
          leave_gate();
        });
        wait_without_the_lock(inside);
        const int finalised = Py_FinalizeEx();  // its atexit callbacks close the gate and wait
        member.join();
        ::_exit(finalised == 0 && outcome == 1 ? 0 : 7);
      },
      ::testing::ExitedWithCode(0), "");
}

// A child forked after its parent's exit began is a process of its own: its
// gate is open, and the parent's stays closed.
TEST_F(ExitGateTest, AChildForkedAfterTheExitBeganHasAnOpenGate) {
  EXPECT_EXIT(
      {
        ::alarm(kHangSeconds);
        if (!close_gate_at_exit() || !run("import atexit\natexit._run_exitfuncs()\n")) ::_exit(2);
        if (!exit_began()) ::_exit(3);
        std::thread daemon_like([] {
          const pid_t child = ::fork();
          if (child == 0) {
            const bool open = !exit_began() && !shut_out_by_exit() && enter_gate();
            ::_exit(open ? 0 : 1);
          }
          int status = 0;
          ::waitpid(child, &status, 0);
          ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 && shut_out_by_exit() ? 0 : 4);
        });
        daemon_like.join();
      },
      ::testing::ExitedWithCode(0), "");
}

#if defined(VORN_CHECKS)
// A one-time cell's initialiser that takes the lock back holds the cell's
// mutex meanwhile; were it to park there at the exit, the mutex would stay
// taken for good.
TEST_F(ExitGateTest, TakingTheLockBackInsideACellsInitialiserFailsTheCheck) {
  static OnceCell<int> cell;
  EXPECT_DEATH(cell.get_or_init([] {
    Unlocked unlocked;
    return 1;
  }),
               "the interpreter lock is taken back holding a one-time cell's mutex");
}
#endif

}  // namespace
}  // namespace vorn::py
