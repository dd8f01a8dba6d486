#include "platform/runtime/fork.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

namespace vorn::rt::fork {
namespace {

constinit std::atomic<std::uint64_t> current_generation{0};

constinit std::array<Participant, kMostParts> parts{};
constinit std::atomic<std::size_t> part_count{0};

constexpr const char* kTableFull = "no room for more than 16 parts";
static_assert(kMostParts == 16, "kTableFull names the table's size");
constexpr const char* kUnknownRefusal = "pthread_atfork failed";
// The first failure is the one reported: later parts may fail only because of it.
constinit std::atomic<const char*> first_failure{nullptr};

void record_failure(const char* reason) noexcept {
  const char* none = nullptr;
  first_failure.compare_exchange_strong(none, reason, std::memory_order_acq_rel);
}

// Steps hold it shared, the fork exclusively. A fork waiting for it goes
// ahead of steps that want to begin, so busy workers cannot hold it off.
constinit pthread_rwlock_t steps = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
constinit thread_local int step_depth = 0;

void before_fork() noexcept {
  pthread_rwlock_wrlock(&steps);
  const std::size_t count = part_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    if (parts[i].prepare != nullptr) parts[i].prepare();
  }
}

void after_fork_in_parent() noexcept {
  for (std::size_t i = part_count.load(std::memory_order_acquire); i-- > 0;) {
    if (parts[i].parent != nullptr) parts[i].parent();
  }
  pthread_rwlock_unlock(&steps);
}

void after_fork_in_child() noexcept {
  current_generation.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = part_count.load(std::memory_order_acquire); i-- > 0;) {
    if (parts[i].child != nullptr) parts[i].child();
  }
  // The lock records its writer by thread id, which the child's thread does
  // not share; the steps that read it are gone. So it starts anew.
  steps = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
}

}  // namespace

std::uint64_t generation() noexcept { return current_generation.load(std::memory_order_relaxed); }

Part::Part(const Participant& participant) noexcept {
  const std::size_t index = part_count.load(std::memory_order_relaxed);
  if (index == kMostParts) {
    record_failure(kTableFull);
    return;
  }
  if (index == 0) {
    // pthread_atfork returns its error number; errno stays as it was.
    if (const int refused = pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child); refused != 0) {
      const char* description = strerrordesc_np(refused);
      record_failure(description != nullptr ? description : kUnknownRefusal);
      return;
    }
  }
  parts[index] = participant;
  part_count.store(index + 1, std::memory_order_release);
}

const char* registration_failure() noexcept { return first_failure.load(std::memory_order_acquire); }

StepScope::StepScope() noexcept {
  if (step_depth++ == 0) pthread_rwlock_rdlock(&steps);
}

StepScope::~StepScope() {
  if (--step_depth == 0) pthread_rwlock_unlock(&steps);
}

bool in_step() noexcept { return step_depth > 0; }

}  // namespace vorn::rt::fork
