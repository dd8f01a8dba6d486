#include "vorn-eval/src/python_module.hpp"

#include "platform/python/module.hpp"

namespace vorn::py_modules {

py::Status add_eval_submodule(PyObject* top) {
  return py::attach_empty_submodule(top, "eval");
}

}  // namespace vorn::py_modules
