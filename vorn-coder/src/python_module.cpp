#include "vorn-coder/src/python_module.hpp"

#include "platform/python/module.hpp"

namespace vorn::py_modules {

py::Status add_coder_submodule(PyObject* top) {
  return py::attach_empty_submodule(top, "coder");
}

}  // namespace vorn::py_modules
