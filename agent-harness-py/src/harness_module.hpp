#pragma once
// The `harness` submodule: the class Session, a journalled run.

#include "platform/python/error.hpp"

namespace vorn::py_modules {

// Builds `harness` and attaches it to the top module.
py::Status add_harness_module(PyObject* top);

}  // namespace vorn::py_modules
