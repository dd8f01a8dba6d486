#pragma once
// Owning and borrowed references to Python objects.

#include <utility>

#include "platform/python/exit_gate.hpp"

namespace vorn::py {

// Gives back one reference, with the interpreter lock held. One that is not
// the last runs no code. The last one runs the object's deallocation, and
// with it any finaliser (guarded as detail::drop_last says). Once the exit
// has begun only the thread that may still use Python gives references back
// (exit_gate.hpp); elsewhere they are left to the exit.
inline void drop(PyObject* object) noexcept {
  if (exit_began()) [[unlikely]] return detail::drop_while_exiting(object);
  if (Py_REFCNT(object) > 1) [[likely]] {
    Py_DECREF(object);
    return;
  }
  detail::drop_last(object);
}

// A strong reference: the destructor gives it back (drop). Holding or
// destroying a Ref requires the interpreter lock (see release_later for
// threads without it), except during a forced unwind, when the exit has
// begun and nothing is given back.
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
    if (object_ != nullptr) drop(object_);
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
