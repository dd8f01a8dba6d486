// A process whose runtime has run tasks forks: the child starts a runtime of
// its own, finds the parent's task mutexes free and its tasks out of reach,
// and the parent goes on as before, also when the fork lands while tasks keep
// stepping. Nothing here may hang: a child ends itself with SIGALRM after a
// while, and the parent does the same to itself, so a deadlock fails the suite
// instead of stalling it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/runtime/fork.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tests/gate.hpp"
#include "platform/testing/alloc_fault.hpp"
#include "platform/testing/block_on.hpp"
#include "platform/testing/threads.hpp"

namespace vorn::rt {
namespace {

using testing::Ending;

using namespace std::chrono_literals;
using testing::Gate;

// Generous: a child starts a runtime and runs a task or two.
constexpr unsigned kChildSeconds = 30;
constexpr unsigned kTestSeconds = 120;

// Ends this process with SIGALRM unless it is destroyed first.
class HangGuard {
 public:
  explicit HangGuard(unsigned seconds) { ::alarm(seconds); }
  ~HangGuard() { ::alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

// How a forked child ended: its exit code, or the signal that ended it.
struct ChildEnd {
  int code = -1;
  int signal = 0;
};

std::string describe(const ChildEnd& end) {
  if (end.signal == SIGALRM) return "the child hung";
  if (end.signal != 0) return "the child died of signal " + std::to_string(end.signal);
  return "the child exited with " + std::to_string(end.code);
}

// Forks; the child runs `body` and exits with what it returns (its checks
// cannot report through the test framework), or with 99 when it throws.
ChildEnd run_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGALRM, SIG_DFL);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
    ::alarm(kChildSeconds);
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << errno;
    return {};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
  return {WEXITSTATUS(status), 0};
}

Task<int> after_a_sleep(int value) {
  co_await sleep_for(1ms);
  co_return value;
}

Task<std::size_t> waiters_seen_while_holding(AsyncMutex& mutex) {
  auto guard = co_await mutex.lock();
  co_return mutex.waiting();
}

// What a child checks of its own runtime, after the parent's tasks were
// touched: 0 when all holds, else the first check that failed.
enum ChildCheck : int {
  kAllHeld = 0,
  kParentTaskScheduled = 1,  // a wake or stop of a parent's task reached the child's runtime
  kNoGenerationStep = 2,
  kTaskFailed = 3,
  kMutexNotFree = 4,
  kWrongThreads = 5,
  kSharedStateLocked = 6,  // a step was under way at the fork
};

int check_child_runtime(AsyncMutex& parents_mutex, std::uint64_t parent_generation) {
  if (fork::generation() != parent_generation + 1) return kNoGenerationStep;
  if (block_on(after_a_sleep(7)) != 7) return kTaskFailed;
  // Held by a parent's task with another queued at the fork: free here, and
  // nobody waits.
  if (block_on(waiters_seen_while_holding(parents_mutex)) != 0) return kMutexNotFree;
  if (vorn::testing::threads_named("vorn-worker").size() != usable_cpu_count() ||
      vorn::testing::threads_named("vorn-blocking").size() != 2) {
    return kWrongThreads;
  }
  return kAllHeld;
}

TEST(Fork, TheChildRunsItsOwnTasksAndLeavesTheParentsAlone) {
  const HangGuard guard(kTestSeconds);
  ASSERT_EQ(block_on(after_a_sleep(1)), 1);  // the parent's runtime has run tasks

  // At the fork one task holds the mutex, waiting at a gate, and another is
  // queued for it.
  AsyncMutex mutex;
  Gate gate;
  Ending holder_end;
  spawn(
      [](AsyncMutex& mutex, Gate& gate) -> Task<void> {
        auto held = co_await mutex.lock();
        co_await gate.wait();
      }(mutex, gate),
      holder_end.completion());
  Root* holder = gate.waiting_root();
  Ending waiter_end;
  auto waiter_stop = std::make_shared<StopSource>();
  spawn(
      [](AsyncMutex& mutex) -> Task<void> { auto held = co_await mutex.lock(); }(mutex), waiter_end.completion(),
      waiter_stop);
  while (mutex.waiting() != 1) std::this_thread::yield();

  const std::uint64_t generation = fork::generation();
  const ChildEnd child = run_in_child([&] {
    // Neither task runs in the child: touching them does nothing, not even
    // start the child's runtime to run them on.
    holder->wake();
    holder->request_stop();
    waiter_stop->request_stop();
    if (runtime_running()) return static_cast<int>(kParentTaskScheduled);
    return check_child_runtime(mutex, generation);
  });
  EXPECT_EQ(child.signal, 0) << describe(child);
  EXPECT_EQ(child.code, kAllHeld) << describe(child);

  // The parent's tasks are where they were.
  EXPECT_EQ(fork::generation(), generation);
  EXPECT_EQ(mutex.waiting(), 1u);
  holder->wake();
  EXPECT_EQ(holder_end.wait(), End::Kind::finished);
  EXPECT_EQ(waiter_end.wait(), End::Kind::finished);
}

// A blocking job is posted again and again from one slot of its own, so that
// a thread whose memory ran out can still hand work over. A fork that lands
// while the job is queued leaves that run behind with the parent's blocking
// threads: in the child the job posts again from its slot, asking for no
// memory, and runs, also when no memory is left.
TEST(Fork, AJobQueuedAtTheForkPostsInTheChildWithoutMemory) {
  const HangGuard guard(kTestSeconds);
  ASSERT_TRUE(ensure_runtime());

  // Both blocking threads are kept busy, so the job stays queued.
  struct Busy {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
  } busy;
  auto keep_busy = [](void* context) {
    auto& busy = *static_cast<Busy*>(context);
    std::unique_lock lock(busy.mutex);
    ++busy.started;
    busy.changed.notify_all();
    busy.changed.wait(lock, [&] { return busy.released; });
  };
  BlockingJob first(keep_busy, &busy);
  BlockingJob second(keep_busy, &busy);
  first.post();
  second.post();
  {
    std::unique_lock lock(busy.mutex);
    busy.changed.wait(lock, [&] { return busy.started == 2; });
  }

  // Runs of the job, written to a pipe so that the child's are seen.
  int runs[2];
  ASSERT_EQ(::pipe(runs), 0);
  BlockingJob job([](void* pipe_end) { (void)!::write(*static_cast<int*>(pipe_end), "r", 1); }, &runs[1]);
  job.post();

  const ChildEnd child = run_in_child([&] {
    if (!ensure_runtime()) return 1;
    vorn::testing::AllocationFault no_memory_left(1, {.sticky = true});
    job.post();
    no_memory_left.disarm();
    if (no_memory_left.requests() != 0) return 2;
    char ran = 0;
    return ::read(runs[0], &ran, 1) == 1 ? 0 : 3;
  });
  EXPECT_EQ(child.signal, 0) << describe(child);
  EXPECT_EQ(child.code, 0) << describe(child);

  {
    std::lock_guard lock(busy.mutex);
    busy.released = true;
    busy.changed.notify_all();
  }
  char ran = 0;
  EXPECT_EQ(::read(runs[0], &ran, 1), 1);  // the parent's post runs in the parent
  ::close(runs[0]);
  ::close(runs[1]);
}

// Two tasks that take turns: each hit wakes the other and waits for its turn
// back, so both step without pause on the workers. Once closed, a hit no
// longer waits.
class Rally {
 public:
  struct Hit {
    Rally* rally;
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> waiting) {
      Root* self = waiting.promise().root;
      self->suspend_at(waiting);
      Root* other;
      {
        std::lock_guard lock(rally->mutex_);
        if (rally->closed_) return false;
        other = std::exchange(rally->waiting_, self);
      }
      if (other != nullptr) other->wake();
      return true;
    }
    void await_resume() noexcept {}
  };
  Hit hit() { return Hit{this}; }

  // Ends the rally: the task waiting for its turn gets it and stops too.
  void close() {
    Root* other;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      other = std::exchange(waiting_, nullptr);
    }
    if (other != nullptr) other->wake();
  }

 private:
  std::mutex mutex_;
  Root* waiting_ = nullptr;
  bool closed_ = false;
};

// What the players share besides the task mutex: a record each turn changes
// under a plain lock, as tasks share a registry.
struct Scoreboard {
  std::mutex mutex;
  std::uint64_t hits = 0;

  std::uint64_t read() {
    std::lock_guard lock(mutex);
    return hits;
  }
};

// Each turn takes the task mutex and then the scoreboard's lock, and holds
// them a little, so that a fork landing inside a step would find them taken.
Task<void> player(Rally& rally, AsyncMutex& mutex, Scoreboard& board, std::atomic<bool>& stop) {
  while (!stop) {
    {
      auto held = co_await mutex.lock();
      std::lock_guard lock(board.mutex);
      ++board.hits;
      for (int pause = 0; pause < 3; ++pause) std::this_thread::yield();
    }
    co_await rally.hit();
  }
  rally.close();
}

TEST(Fork, AForkWhileTasksKeepSteppingDeadlocksNeitherSide) {
  const HangGuard guard(kTestSeconds);
  Rally rally;
  AsyncMutex mutex;
  Scoreboard board;
  std::atomic<bool> stop{false};
  Ending first_end, second_end;
  spawn(player(rally, mutex, board, stop), first_end.completion());
  spawn(player(rally, mutex, board, stop), second_end.completion());

  for (int fork_number = 0; fork_number < 20; ++fork_number) {
    SCOPED_TRACE(fork_number);
    const std::uint64_t generation = fork::generation();
    const ChildEnd child = run_in_child([&] {
      // No step was under way at the fork: what the steps share is whole.
      if (!board.mutex.try_lock()) return static_cast<int>(kSharedStateLocked);
      board.mutex.unlock();
      return check_child_runtime(mutex, generation);
    });
    EXPECT_EQ(child.signal, 0) << describe(child);
    EXPECT_EQ(child.code, kAllHeld) << describe(child);
    // The rally goes on in the parent.
    const std::uint64_t before = board.read();
    while (board.read() < before + 100) std::this_thread::yield();
  }
  stop = true;
  EXPECT_EQ(first_end.wait(), End::Kind::finished);
  EXPECT_EQ(second_end.wait(), End::Kind::finished);
}

}  // namespace
}  // namespace vorn::rt
