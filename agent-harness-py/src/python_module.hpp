#pragma once
// Builders of the submodules this component offers to Python.

#include "platform/python/error.hpp"

namespace vorn::py_modules {

py::Status add_frame_and_harness_modules(PyObject* top);

}  // namespace vorn::py_modules
