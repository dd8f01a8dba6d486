/*
 * Raises the creation error as the pending exception, reports it as unraisable, then throws naming
 * the class.
 */
#include "platform/python/class.hpp"

#include <fmt/format.h>

namespace vorn::py {

void type_creation_failed(Error error, const char* class_name) {
  std::move(error).raise();
  PyErr_WriteUnraisable(nullptr);
  throw std::runtime_error(fmt::format("failed to create type object for `{}`", class_name));
}

}  // namespace vorn::py
