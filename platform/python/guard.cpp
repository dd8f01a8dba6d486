#include "platform/python/guard.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/python/import.hpp"
#include "platform/python/interpreter_lock.hpp"
#include "platform/python/once.hpp"
#include "platform/runtime/fork.hpp"

namespace vorn::py {
namespace detail {

// The initial-exec model makes the linker mark the extension STATIC_TLS, so
// the loader places all of its thread storage (this, the runtime's and asio's
// thread_locals) in each thread's static block, made with the thread. Without
// the mark the block of a dlopen'ed library is allocated at a thread's first
// use, and glibc ends the process when that allocation fails: a module thread
// would then need fresh memory just to count a call. A test of the built
// extension checks the mark.
constinit thread_local int call_depth [[gnu::tls_model("initial-exec")]] = 0;
constinit std::atomic<bool> releases_pending{false};

}  // namespace detail
namespace {

// References released by threads without the interpreter lock.
struct DeferredReleases {
  std::mutex mutex;
  std::vector<PyObject*> pending;
};

Immortal<DeferredReleases> the_deferred_releases;
DeferredReleases& deferred() { return *the_deferred_releases; }

// Threads without the interpreter lock queue references here at any time: a
// fork finds the queue whole, and a child releases what it holds.
const rt::fork::Part deferred_releases_take_part_in_forks({
    .prepare = [] () noexcept { deferred().mutex.lock(); },
    .parent = [] () noexcept { deferred().mutex.unlock(); },
    .child = [] () noexcept { deferred().mutex.unlock(); },
});

constexpr const char* kNonTextPanic = "panic with a payload that is not text";

}  // namespace

namespace detail {

void apply_deferred_releases() {
  if (shut_out_by_exit()) return;  // left to the exit with the rest
  auto& pool = deferred();
  std::vector<PyObject*> taken;
  {
    std::lock_guard lock(pool.mutex);
    taken.swap(pool.pending);
    releases_pending.store(false, std::memory_order_release);
  }
  for (PyObject* object : taken) drop(object);
}

void refuse_barred_entry() {
  throw std::logic_error("the interpreter cannot be entered from this thread now (garbage-collector traversal)");
}

}  // namespace detail

void abort_at_boundary() noexcept {
  std::fputs(kAbortText.data(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

PyObject* panic_exception_type() {
  static OnceCell<Ref> cell;
  const Ref& type = cell.get_or_init([] {
    const std::string qualified_name = std::string(kPanicPackage) + "." + kPanicName;
    Ref created = Ref::steal(PyErr_NewExceptionWithDoc(
        qualified_name.c_str(),
        "A native invariant broke inside the extension; the operation was abandoned.",
        PyExc_BaseException, nullptr));
    if (!created) abort_at_boundary();
    return created;
  });
  return type.get();
}

Status publish_panic_exception() {
  // Looked up, not imported: the extension does not pull the package in.
  auto package = imported_module(kPanicPackage);
  if (!package) return std::unexpected(std::move(package.error()));
  if (!*package) return {};
  if (PyObject_SetAttrString(package->get(), kPanicName, panic_exception_type()) < 0) return fail_fetched();
  return {};
}

void release_later(PyObject* object) noexcept {
  if (object == nullptr || shut_out_by_exit()) return;
  if (holds_interpreter_lock()) {
    drop(object);
    return;
  }
  auto& pool = deferred();
  std::lock_guard lock(pool.mutex);
  try {
    pool.pending.push_back(object);
  } catch (const std::bad_alloc&) {
    return;  // without memory to queue it, the reference is kept: a leak, never a stop
  }
  detail::releases_pending.store(true, std::memory_order_release);
}

BarredScope::BarredScope() noexcept : saved_(std::exchange(detail::call_depth, -1)) {}
BarredScope::~BarredScope() { detail::call_depth = saved_; }

bool is_memory_exhaustion(const std::exception_ptr& caught) noexcept {
  try {
    std::rethrow_exception(caught);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::length_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

void raise_escaped(std::exception_ptr caught, ErrorType ordinary) {
  if (ordinary != nullptr && is_memory_exhaustion(caught)) {
    try {
      PyErr_SetString(ordinary(), kMemoryExhaustedText.data());
      return;
    } catch (...) {
      if (handling_forced_unwind()) throw;
      // The type could not be made: a panic after all.
    }
  }
  raise_panic(caught);
}

void raise_panic(std::exception_ptr caught) {
  try {
    std::string message = kNonTextPanic;
    try {
      std::rethrow_exception(caught);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {  // what was caught: never a forced unwind, which is not kept in an exception_ptr
    }
    PyErr_SetString(panic_exception_type(), message.c_str());
  } catch (...) {
    if (handling_forced_unwind()) throw;
    abort_at_boundary();
  }
}

}  // namespace vorn::py
