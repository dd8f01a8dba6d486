#include "platform/testing/alloc_fault.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// The real allocator behind the seam: the sanitizer's interceptors in a
// sanitizer build (its malloc is a weak alias of them, made to be replaced
// this way), else the C library's own entry points.
extern "C" {
#if defined(VORN_ALLOC_SEAM_OVER_ASAN)
void* __interceptor_malloc(std::size_t size);
void* __interceptor_calloc(std::size_t count, std::size_t size);
void* __interceptor_realloc(void* block, std::size_t size);
void __interceptor_free(void* block);
void* __interceptor_memalign(std::size_t alignment, std::size_t size);
#define VORN_REAL(name) __interceptor_##name
#else
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
#define VORN_REAL(name) __libc_##name
#endif
}

namespace {

// The kernel keeps a thread's name in 16 bytes, the terminating zero included.
constexpr std::size_t kNameBytes = 16;

// Read by every allocation of the process, before and after main: constant
// initialised, lock free.
struct FaultState {
  std::atomic<bool> armed{false};
  std::atomic<bool> all_threads{false};
  std::atomic<bool> by_name{false};
  std::atomic<bool> sticky{false};
  // The kernel's id of the watched thread, when one thread is watched by its id.
  std::atomic<pid_t> thread_id{-1};
  // The name of the watched threads, when they are watched by name.
  std::atomic<char> thread_name[kNameBytes] = {};
  std::atomic<std::size_t> nth{0};
  std::atomic<std::size_t> requests{0};
  std::atomic<bool> fired{false};
};
constinit FaultState state;

// Whether the calling thread carries the watched name. The name is asked of
// the kernel with a bare system call (not the C library's prctl, which a
// sanitizer intercepts): it touches no thread storage, errno or memory, so it
// may run inside any allocation.
bool named_as_watched() {
  char name[kNameBytes] = {};
  if (::syscall(SYS_prctl, PR_GET_NAME, name, 0, 0, 0) != 0) return false;
  for (std::size_t i = 0; i < kNameBytes; ++i) {
    if (name[i] != state.thread_name[i].load(std::memory_order_relaxed)) return false;
    if (name[i] == '\0') return true;
  }
  return true;
}

bool request_fails() {
  if (!state.armed.load(std::memory_order_acquire)) return false;
  // gettid is a bare system call, as above.
  if (!state.all_threads.load(std::memory_order_relaxed)) {
    if (state.by_name.load(std::memory_order_relaxed) ? !named_as_watched()
                                                      : ::gettid() != state.thread_id.load(std::memory_order_relaxed)) {
      return false;
    }
  }
  const std::size_t seen = state.requests.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::size_t nth = state.nth.load(std::memory_order_relaxed);
  if (seen == nth || (seen > nth && state.sticky.load(std::memory_order_relaxed))) {
    state.fired.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void* out_of_memory() {
  errno = ENOMEM;
  return nullptr;
}

void* allocate_aligned(std::size_t alignment, std::size_t size) {
  if (request_fails()) return out_of_memory();
  return VORN_REAL(memalign)(alignment, size == 0 ? 1 : size);
}

// Keeps the name the watched threads carry, cut as the kernel cuts it; no
// name watches no thread (-1 is no thread's id).
void watch_name(const char* name) {
  state.by_name.store(name != nullptr, std::memory_order_relaxed);
  state.thread_id.store(-1, std::memory_order_relaxed);
  std::size_t length = 0;
  for (; name != nullptr && length + 1 < kNameBytes && name[length] != '\0'; ++length) {
    state.thread_name[length].store(name[length], std::memory_order_relaxed);
  }
  for (; length < kNameBytes; ++length) state.thread_name[length].store('\0', std::memory_order_relaxed);
}

}  // namespace

namespace vorn::testing {

AllocationFault::AllocationFault(std::size_t nth, Options options) {
  state.armed.store(false, std::memory_order_release);
  state.all_threads.store(options.threads == FaultThreads::all_threads, std::memory_order_relaxed);
  state.sticky.store(options.sticky, std::memory_order_relaxed);
  if (options.threads == FaultThreads::named) {
    watch_name(options.thread_name);
  } else {
    state.by_name.store(false, std::memory_order_relaxed);
    state.thread_id.store(options.threads == FaultThreads::this_thread ? ::gettid() : -1, std::memory_order_relaxed);
  }
  state.nth.store(nth, std::memory_order_relaxed);
  state.requests.store(0, std::memory_order_relaxed);
  state.fired.store(false, std::memory_order_relaxed);
  state.armed.store(true, std::memory_order_release);
}

void AllocationFault::disarm() { state.armed.store(false, std::memory_order_release); }
bool AllocationFault::fired() const { return state.fired.load(std::memory_order_relaxed); }
std::size_t AllocationFault::requests() const { return state.requests.load(std::memory_order_relaxed); }

}  // namespace vorn::testing

extern "C" {

void* malloc(std::size_t size) {
  if (request_fails()) return out_of_memory();
  return VORN_REAL(malloc)(size);
}

void* calloc(std::size_t count, std::size_t size) {
  if (request_fails()) return out_of_memory();
  return VORN_REAL(calloc)(count, size);
}

void* realloc(void* block, std::size_t size) {
  // Shrinking to nothing frees; only a request for memory can fail.
  if (size != 0 && request_fails()) return out_of_memory();
  return VORN_REAL(realloc)(block, size);
}

void free(void* block) { VORN_REAL(free)(block); }

void* aligned_alloc(std::size_t alignment, std::size_t size) { return allocate_aligned(alignment, size); }

void* memalign(std::size_t alignment, std::size_t size) { return allocate_aligned(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = allocate_aligned(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"

// Every global operator new goes through the counted functions above (in a
// sanitizer build the runtime would otherwise serve them itself, uncounted).
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* block = allocate_aligned(static_cast<std::size_t>(alignment), size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(static_cast<std::size_t>(alignment), size);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(static_cast<std::size_t>(alignment), size);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
