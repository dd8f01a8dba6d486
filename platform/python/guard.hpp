#pragma once
// The boundary every Python-callable entry crosses: a per-thread call depth,
// the release of references dropped by threads that did not hold the
// interpreter lock, and the panic guard that turns an escaping C++ exception
// into the panic exception instead of unwinding into the interpreter.

#include <atomic>
#include <exception>
#include <string_view>
#include <utility>

#include "platform/python/error.hpp"

namespace vorn::py {

// Text of the abort when a failure escapes the guard itself.
inline constexpr std::string_view kAbortText = "uncaught panic at ffi boundary";

// The panic exception: derives from BaseException so that `except Exception`
// does not swallow a broken invariant. Created once per process.
PyObject* panic_exception_type();

// Drops a reference from any thread. With the interpreter lock held it is
// dropped at once; otherwise it is queued and dropped at the next call that
// enters the module.
void release_later(PyObject* object) noexcept;
inline void release_later(Ref reference) noexcept { release_later(reference.release()); }

// Prints the abort text and ends the process.
[[noreturn]] void abort_at_boundary() noexcept;

// Enters the module from the interpreter: counts the call on this thread and
// applies deferred releases. A thread that is barred from the interpreter
// (inside a garbage-collector traversal) cannot enter: that is a panic.
namespace detail {
// Calls into the module active on this thread; -1 while the thread is barred.
extern constinit thread_local int call_depth [[gnu::tls_model("initial-exec")]];
// Set while references wait in the deferred pool.
extern constinit std::atomic<bool> releases_pending;
void apply_deferred_releases();
[[noreturn]] void refuse_barred_entry();
}  // namespace detail

class CallScope {
 public:
  CallScope() {
    if (detail::call_depth < 0) [[unlikely]] detail::refuse_barred_entry();
    ++detail::call_depth;
    if (detail::releases_pending.load(std::memory_order_acquire)) [[unlikely]] detail::apply_deferred_releases();
  }
  ~CallScope() { --detail::call_depth; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  static int depth() noexcept { return detail::call_depth; }
};

// Bars this thread from entering the module for the scope (garbage-collector
// traversals must not run module code).
class BarredScope {
 public:
  BarredScope() noexcept;
  ~BarredScope();
  BarredScope(const BarredScope&) = delete;
  BarredScope& operator=(const BarredScope&) = delete;

 private:
  int saved_;
};

// Sets the panic exception for a caught C++ exception.
void raise_panic(std::exception_ptr caught) noexcept;

// Runs `body` (returning Result<PyObject*> or Result<int>-like values through
// `on_value`) inside the call scope and the panic guard. `failure` is the value
// the host expects on error (nullptr or -1).
template <class Body, class Failure>
[[gnu::always_inline]] inline auto guarded(Body&& body, Failure failure) noexcept -> decltype(failure) {
  try {
    CallScope scope;
    auto result = std::forward<Body>(body)();
    if (result) return *std::move(result);
    std::move(result.error()).raise();
    return failure;
  } catch (...) {
    raise_panic(std::current_exception());
    return failure;
  }
}

// For release slots: no error path; a panic there ends the process.
template <class Body>
void guarded_release(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    abort_at_boundary();
  }
}

}  // namespace vorn::py
