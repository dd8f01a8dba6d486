#pragma once
// Python exceptions as values. A native member returns Result<T>; the call
// wrapper raises the Error only when it reaches the interpreter.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/python/ref.hpp"

namespace vorn::py {

class Error {
 public:
  // An exception of `type` with `message`, created only when raised or inspected.
  Error(PyObject* type, std::string message);

  // Takes the exception currently set in the interpreter. When none is set the
  // result is a SystemError saying so, so a failure is never lost.
  static Error fetch();
  // Wraps an exception instance.
  static Error from_exception(Ref exception);

  // Sets this error as the interpreter's current exception.
  void raise() &&;
  // The exception instance (created now if it is still lazy).
  Ref exception() const;
  // The exception type, borrowed.
  PyObject* type() const;
  // str() of the exception.
  std::string display() const;

 private:
  struct Detail {
    Ref type;
    std::string message;
    Ref exception;  // set once the exception object exists
  };
  Error() = default;
  // Errors are rare and results are moved on every call, so the detail lives
  // behind one pointer and Result<T> stays small.
  std::unique_ptr<Detail> detail_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(PyObject* type, std::string message) {
  return std::unexpected(Error(type, std::move(message)));
}
inline std::unexpected<Error> fail_fetched() { return std::unexpected(Error::fetch()); }

// "'{}' object is not an instance of '{}'", or "'None' is not an instance of '{}'".
std::string not_an_instance_text(PyObject* object, std::string_view expected_type);
Error not_an_instance(PyObject* object, std::string_view expected_type);

// The qualified name (__qualname__) of an object's type.
std::string type_qualname(PyObject* object);

}  // namespace vorn::py
