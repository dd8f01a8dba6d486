#include "vorn-data/src/python_module.hpp"

#include "platform/python/module.hpp"

namespace vorn::py_modules {

py::Status add_data_submodule(PyObject* top) {
  return py::attach_empty_submodule(top, "data");
}

}  // namespace vorn::py_modules
