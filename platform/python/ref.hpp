#pragma once
// Owning and borrowed references to Python objects.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <utility>

namespace vorn::py {

namespace detail {
// Set once the interpreter has begun to exit (interpreter_lock.hpp).
extern constinit std::atomic<bool> exit_began;
// Drops `object` only on the thread that runs the exit; others leave it.
void drop_while_exiting(PyObject* object) noexcept;
}  // namespace detail

// A strong reference: the destructor gives it back. Holding or destroying a
// Ref requires the interpreter lock (see release_later for threads without it);
// once the interpreter exits, only the exiting thread gives references back.
class Ref {
 public:
  Ref() noexcept = default;
  static Ref steal(PyObject* object) noexcept { return Ref(object); }
  static Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }

  Ref(const Ref& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ == nullptr) return;
    if (detail::exit_began.load(std::memory_order_relaxed)) [[unlikely]] {
      detail::drop_while_exiting(object_);
    } else {
      Py_DECREF(object_);
    }
  }

  PyObject* get() const noexcept { return object_; }
  // Hands the reference to the caller, who now owns it.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace vorn::py
