#pragma once
// Builders of the submodules this component offers to Python.

#include "platform/python/error.hpp"

namespace vorn::py_modules {

py::Status add_data_submodule(PyObject* top);

}  // namespace vorn::py_modules
