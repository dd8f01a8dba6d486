#include "vorn-tools/src/python_module.hpp"

#include "platform/python/module.hpp"

namespace vorn::py_modules {

py::Status add_tools_module(PyObject* top) {
  return py::attach_empty_submodule(top, "tools");
}

py::Status add_mcp_module(PyObject* top) {
  return py::attach_empty_submodule(top, "mcp");
}

}  // namespace vorn::py_modules
