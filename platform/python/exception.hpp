#pragma once
// Python exception types named by C++ types, and the one way a native error
// becomes a pending Python exception.
//
// A built-in type is one of the structs below. A type of this module is
// declared like a class, by its qualified name, and created once per process
// on first use, derived from Exception and without a docstring:
//
//   struct PyDataError {
//     static constexpr const char* name = "_vorn_agent.PyDataError";
//   };
//
// Every error type of the code base gives its one-line text as a member
// `display()` or as a free `display(error)` found next to the type; raise_as
// makes that text the exception's one argument:
//
//   if (!report) return py::raise_as<PyDataError>(report.error());

#include <concepts>
#include <expected>
#include <string>
#include <string_view>

#include "platform/python/error.hpp"
#include "platform/python/once.hpp"

namespace vorn::py {

struct ValueError {
  static PyObject* object() noexcept { return PyExc_ValueError; }
};
struct RuntimeError {
  static PyObject* object() noexcept { return PyExc_RuntimeError; }
};
struct TypeError {
  static PyObject* object() noexcept { return PyExc_TypeError; }
};

// An exception type created once per process in `cell`, derived from `base`,
// with the qualified name `qualified_name` and no docstring. A failure to
// create it is a panic.
PyObject* exception_type(OnceCell<Ref>& cell, const char* qualified_name, PyObject* base);

// The type object of exception type E, borrowed.
template <class E>
PyObject* exception_object() {
  if constexpr (requires { E::object(); }) {
    return E::object();
  } else {
    static OnceCell<Ref> cell;
    return exception_type(cell, E::name, PyExc_Exception);
  }
}

// A native error type: its text is a member display() or a free display()
// found beside the type.
template <class Failure>
concept Displayable = requires(const Failure& failure) { failure.display(); } ||
                      requires(const Failure& failure) { display(failure); };

// The one-line text of a native error.
template <Displayable Failure>
std::string display_text(const Failure& failure) {
  if constexpr (requires { failure.display(); }) {
    return std::string(failure.display());
  } else {
    return std::string(display(failure));
  }
}

// The failure as a pending exception of type E whose one argument is the
// failure's display text; returned as the error of any Result.
template <class E, Displayable Failure>
std::unexpected<Error> raise_as(const Failure& failure) {
  return std::unexpected(Error(exception_object<E>(), display_text(failure)));
}

}  // namespace vorn::py
