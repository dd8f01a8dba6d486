#pragma once
// The boundary every Python-callable entry crosses: a per-thread call depth,
// the release of references dropped by threads that did not hold the
// interpreter lock, and the guard that turns an escaping C++ exception into a
// Python exception instead of unwinding into the interpreter. A member whose
// memory runs out (a std::bad_alloc, or the std::length_error of a container
// asked to grow past its largest size, both most often from an allocation
// sized by its input) fails with its submodule's ordinary error and the text
// "memory exhausted"; any other escaping exception is a broken invariant and
// raises the panic exception. A forced unwind (CPython 3.11 ends a thread
// with pthread_exit when it takes the interpreter lock once finalisation has
// begun, exit_gate.hpp) is not an exception of the member's: the guard and
// everything it calls let it pass, so that it reaches the interpreter, since
// one that met a noexcept frame would end the process. Where the module
// itself takes the lock, or drops a last reference, it ends in a park
// instead (exit_gate.hpp): every catch-all of the module rethrows it first
// (handling_forced_unwind) or parks, and a check in the Python tests holds
// the sources to that.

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

// Where the panic exception lives: its __module__ and its name there.
inline constexpr const char* kPanicPackage = "vorn_agent";
inline constexpr const char* kPanicName = "PanicException";

// Sets the panic exception as the attribute kPanicName of the package
// kPanicPackage when that package is imported (it is whenever the extension
// is imported as part of it), so code can catch it by name and pickle finds it
// by its __module__ and __qualname__. Without the package it does nothing.
Status publish_panic_exception();

// Drops a reference from any thread. With the interpreter lock held it is
// dropped at once (drop, ref.hpp); otherwise it is queued and dropped at the
// next call that enters the module. Once the exit has begun, only the thread
// that may still use Python drops references (exit_gate.hpp).
void release_later(PyObject* object) noexcept;
inline void release_later(Ref reference) noexcept { release_later(reference.release()); }

// Prints the abort text and ends the process.
[[noreturn]] void abort_at_boundary() noexcept;

// Enters the module from the interpreter: counts the call on this thread and
// applies deferred releases. A thread that is barred from the interpreter
// (inside a garbage-collector traversal) cannot enter: that is a panic.
namespace detail {
// Calls into the module active on this thread; -1 while the thread is barred.
// Initial-exec, which also marks the whole extension STATIC_TLS (guard.cpp
// says why that matters).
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

// The exception type of a submodule's ordinary failures (exception_object<E>
// of exception.hpp), made on first use; nullptr for code that belongs to no
// submodule.
using ErrorType = PyObject* (*)();

// The text of the ordinary error a member raises when memory runs out.
inline constexpr std::string_view kMemoryExhaustedText = "memory exhausted";

// Whether a caught exception says that an allocation could not be made: a
// std::bad_alloc, or a std::length_error, which the standard library throws
// when a size (an input's, most often) exceeds what a container can hold.
bool is_memory_exhaustion(const std::exception_ptr& caught) noexcept;

// Sets the panic exception for a caught C++ exception. Not noexcept: setting
// it drops the exception set before, whose finaliser may meet the exit.
void raise_panic(std::exception_ptr caught);

// Sets the exception for a C++ exception that escaped a member: memory
// exhaustion is `ordinary` with kMemoryExhaustedText when there is one,
// anything else the panic exception. Not noexcept, as raise_panic.
void raise_escaped(std::exception_ptr caught, ErrorType ordinary);

// Runs `body` (returning Result<PyObject*> or Result<int>-like values through
// `on_value`) inside the call scope and the guard. `failure` is the value the
// host expects on error (nullptr or -1); `ordinary` the ordinary error of the
// submodule that holds the member.
template <class Body, class Failure>
[[gnu::always_inline]] inline auto guarded(Body&& body, Failure failure, ErrorType ordinary = nullptr)
    -> decltype(failure) {
  try {
    CallScope scope;
    auto result = std::forward<Body>(body)();
    if (result) return *std::move(result);
    std::move(result.error()).raise();
    return failure;
  } catch (...) {
    if (handling_forced_unwind()) throw;
    raise_escaped(std::current_exception(), ordinary);
    return failure;
  }
}

// For release slots: no error path; a panic there ends the process.
template <class Body>
void guarded_release(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    if (handling_forced_unwind()) throw;
    abort_at_boundary();
  }
}

}  // namespace vorn::py
