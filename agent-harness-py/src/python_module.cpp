#include "agent-harness-py/src/python_module.hpp"

#include "platform/python/module.hpp"

namespace vorn::py_modules {

py::Status add_frame_and_harness_modules(PyObject* top) {
  if (auto attached = py::attach_empty_submodule(top, "frame"); !attached) return attached;
  return py::attach_empty_submodule(top, "harness");
}

}  // namespace vorn::py_modules
