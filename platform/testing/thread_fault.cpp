/*
 * Replaces pthread_create for the whole process. Each call first asks start_fails whether the
 * armed fault picks it, and if so returns EAGAIN without starting a thread; otherwise it forwards
 * to the next pthread_create that dlsym finds. The exported C functions arm, disarm and read one
 * shared FaultState made of atomics. A start that loads armed with acquire also sees the nth and
 * sticky values stored before the release store that armed the fault.
 */
#include "platform/testing/thread_fault.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

struct FaultState {
  std::atomic<bool> armed{false};
  std::atomic<bool> sticky{false};
  std::atomic<std::size_t> nth{0};
  std::atomic<std::size_t> starts{0};
  std::atomic<bool> fired{false};
};
constinit FaultState state;

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The next pthread_create after this one: the C library's, or a sanitizer's
// that wraps it.
CreateFunction real_create() {
  // The function-local static looks the symbol up once, on the first start, with thread-safe
  // initialization.
  static const auto next = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

bool start_fails() {
  if (!state.armed.load(std::memory_order_acquire)) return false;
  // Counts from 1 even for starts that pass, so starts() also reports the starts let through.
  const std::size_t seen = state.starts.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::size_t nth = state.nth.load(std::memory_order_relaxed);
  // With nth 3 and sticky, starts 1 and 2 pass and 3, 4, 5 … fail; without sticky only start 3
  // fails. With nth 0, sticky fails every start and non-sticky never fires.
  if (seen == nth || (seen > nth && state.sticky.load(std::memory_order_relaxed))) {
    state.fired.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

void vorn_thread_fault_arm(std::size_t nth, int sticky) {
  // Armed is false while the other fields change, so a start that checks armed in between passes
  // untouched.
  state.armed.store(false, std::memory_order_release);
  state.sticky.store(sticky != 0, std::memory_order_relaxed);
  state.nth.store(nth, std::memory_order_relaxed);
  state.starts.store(0, std::memory_order_relaxed);
  state.fired.store(false, std::memory_order_relaxed);
  state.armed.store(true, std::memory_order_release);
}

void vorn_thread_fault_disarm() { state.armed.store(false, std::memory_order_release); }
int vorn_thread_fault_fired() { return state.fired.load(std::memory_order_relaxed) ? 1 : 0; }
std::size_t vorn_thread_fault_starts() { return state.starts.load(std::memory_order_relaxed); }

[[gnu::visibility("default")]] int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                           void* (*body)(void*), void* argument) {
  if (start_fails()) return EAGAIN;
  return real_create()(thread, attributes, body, argument);
}

}  // extern "C"
