/*
 * Attaches frame, then harness. If frame fails, harness is never built and that error is returned.
 */
#include "agent-harness-py/src/python_module.hpp"

#include "agent-harness-py/src/frame_module.hpp"
#include "agent-harness-py/src/harness_module.hpp"

namespace vorn::py_modules {

py::Status add_frame_and_harness_modules(PyObject* top) {
  if (auto attached = add_frame_module(top); !attached) return attached;
  return add_harness_module(top);
}

}  // namespace vorn::py_modules
