/*
 * Creates an exception type once per cell; on failure the Python error is cleared and a C++
 * exception thrown, so no null type is returned.
 */
#include "platform/python/exception.hpp"

#include <stdexcept>

namespace vorn::py {

PyObject* exception_type(OnceCell<Ref>& cell, const char* qualified_name, PyObject* base) {
  return cell
      .get_or_init([&] {
        Ref type = Ref::steal(PyErr_NewException(qualified_name, base, nullptr));
        if (!type) {
          PyErr_Clear();
          throw std::runtime_error("Failed to initialize new exception type.");
        }
        return type;
      })
      .get();
}

}  // namespace vorn::py
