#include "vorn-core/src/python_module.hpp"

#include "platform/python/module.hpp"

namespace vorn::py_modules {

py::Status add_core_module(PyObject* top) {
  return py::attach_empty_submodule(top, "core");
}

}  // namespace vorn::py_modules
