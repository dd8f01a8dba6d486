#include "vorn-inference/src/python_module.hpp"

#include "platform/python/module.hpp"

namespace vorn::py_modules {

py::Status add_inference_module(PyObject* top) {
  return py::attach_empty_submodule(top, "inference");
}

}  // namespace vorn::py_modules
