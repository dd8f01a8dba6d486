#include "agent-harness-py/src/python_module.hpp"

#include "agent-harness-py/src/frame_module.hpp"
#include "platform/python/module.hpp"

namespace vorn::py_modules {

py::Status add_frame_and_harness_modules(PyObject* top) {
  if (auto attached = add_frame_module(top); !attached) return attached;
  // The harness submodule's Session class is not built yet: the submodule is
  // attached empty so the top module keeps its order of submodules.
  return py::attach_empty_submodule(top, "harness");
}

}  // namespace vorn::py_modules
