#include "platform/runtime/thread_start.hpp"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace vorn::rt {
namespace {

// The thread's mask while a thread is created, which the thread inherits.
class SignalsBlocked {
 public:
  SignalsBlocked() noexcept {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// What the C library asks malloc for when it makes the thread storage block
// of the library that holds the C++ exception state, at a thread's first
// throw: the block's size when malloc's own alignment suffices, else the size
// plus the alignment (the block is then aligned inside a larger one). 0 when
// it cannot be told (no such library, or one without thread storage).
std::size_t exception_state_request_bytes() noexcept {
  static const std::size_t bytes = [] {
    Dl_info library{};
    if (dladdr(reinterpret_cast<void*>(&std::uncaught_exceptions), &library) == 0) return std::size_t{0};
    struct Search {
      const void* base;
      std::size_t bytes = 0;
    } search{library.dli_fbase};
    dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t, void* data) {
          auto& wanted = *static_cast<Search*>(data);
          const ElfW(Phdr)* tls = nullptr;
          bool is_library = false;
          for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
            const ElfW(Phdr)& header = object->dlpi_phdr[i];
            if (header.p_type == PT_TLS) tls = &header;
            if (header.p_type == PT_LOAD && header.p_offset == 0 &&
                reinterpret_cast<const void*>(object->dlpi_addr + header.p_vaddr) == wanted.base) {
              is_library = true;
            }
          }
          if (!is_library) return 0;
          if (tls != nullptr && tls->p_memsz > 0) {
            const std::size_t align = tls->p_align;
            const bool malloc_aligns = align <= alignof(std::max_align_t) && (align & (align - 1)) == 0;
            wanted.bytes = tls->p_memsz + (malloc_aligns ? 0 : align);
          }
          return 1;
        },
        &search);
    return search.bytes;
  }();
  return bytes;
}

// Makes this thread's C++ exception state, or says that it cannot: ENOMEM.
//
// The C library serves the block with malloc and ends the process when that
// fails, so the same request is first made here, where failing is an answer,
// and given back at once: glibc keeps the freed block in this thread's cache
// of blocks of that size, and the library's request, made right after,
// takes it from there (thread_start.hpp says what that does not cover).
int make_exception_state() noexcept {
  if (const std::size_t bytes = exception_state_request_bytes(); bytes > 0) {
    void* probe = std::malloc(bytes);
    if (probe == nullptr) return ENOMEM;
    std::free(probe);
  }
  // The library declares the call pure: a result left unused lets the
  // compiler drop the call, and with it the making of the state.
  [[maybe_unused]] const volatile int in_flight = std::uncaught_exceptions();
  return 0;
}

// What a new thread does before its body: its name, its exception state
// and the caller's set-up; 0 or why it cannot run.
int set_up_this_thread(const char* name, const ThreadSetup& setup) noexcept {
  pthread_setname_np(pthread_self(), name);
  int error = make_exception_state();
  if (error == 0 && setup.prepare != nullptr) error = setup.prepare();
  return error;
}

// Starts `run` on a new thread with every signal blocked.
template <class Run>
std::expected<std::thread, ThreadStartError> spawn_thread(Run&& run) {
  try {
    SignalsBlocked blocked;
    return std::thread(std::forward<Run>(run));
  } catch (const std::system_error& refused) {
    return std::unexpected(ThreadStartError{refused.code().value()});
  } catch (const std::bad_alloc&) {
    return std::unexpected(ThreadStartError{ENOMEM});
  }
}

}  // namespace

std::string ThreadStartError::text() const { return std::system_error(code, std::generic_category(), kPrefix).what(); }

// What the starting thread waits for: the new thread's word that it runs,
// or why it cannot.
struct StartingThreads::Report {
  std::mutex mutex;
  std::condition_variable told_signal;
  bool told = false;
  int error = 0;

  void tell(int reported) noexcept {
    std::lock_guard lock(mutex);
    error = reported;
    told = true;
    told_signal.notify_one();
  }
  int await() {
    std::unique_lock lock(mutex);
    told_signal.wait(lock, [&] { return told; });
    return error;
  }
};

StartingThreads::StartingThreads(std::size_t count) {
  reports_.reserve(count);
  threads_.reserve(count);
}

StartingThreads::~StartingThreads() = default;

bool StartingThreads::start(const char* name, std::move_only_function<void()> body, ThreadSetup setup) {
  std::unique_ptr<Report> report;
  try {
    report = std::make_unique<Report>();
  } catch (const std::bad_alloc&) {
    keep_first(ThreadStartError{ENOMEM});
    return false;
  }
  Report* told = report.get();
  auto thread = spawn_thread([name, told, body = std::move(body), setup]() mutable {
    const int error = set_up_this_thread(name, setup);
    told->tell(error);
    if (error != 0) return;
    body();
    if (setup.release != nullptr) setup.release();
  });
  if (!thread) {
    keep_first(thread.error());
    return false;
  }
  reports_.push_back(std::move(report));  // room was made for it
  threads_.push_back(std::move(*thread));
  return true;
}

std::vector<std::thread> StartingThreads::finish() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    if (const int error = reports_[i]->await(); error != 0) {
      threads_[i].join();
      keep_first(ThreadStartError{error});
      continue;
    }
    if (kept != i) threads_[kept] = std::move(threads_[i]);
    ++kept;
  }
  threads_.resize(kept);
  reports_.clear();
  return std::move(threads_);
}

std::expected<std::thread, ThreadStartError> start_thread(const char* name, std::move_only_function<void()> body,
                                                          ThreadSetup setup) {
  std::optional<StartingThreads> one;
  try {
    one.emplace(1);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ThreadStartError{ENOMEM});
  }
  one->start(name, std::move(body), setup);
  std::vector<std::thread> running = one->finish();
  if (one->error()) return std::unexpected(*one->error());
  return std::move(running.front());
}

std::expected<std::thread, ThreadStartError> launch_thread(const char* name,
                                                           std::move_only_function<void(bool set_up)> body) {
  return spawn_thread([name, body = std::move(body)]() mutable { body(set_up_this_thread(name, {}) == 0); });
}

}  // namespace vorn::rt
