#include "vorn-acp-worker/src/python_module.hpp"

#include "platform/python/module.hpp"

namespace vorn::py_modules {

py::Status add_acp_worker_submodule(PyObject* top) {
  return py::attach_empty_submodule(top, "acp_worker");
}

}  // namespace vorn::py_modules
