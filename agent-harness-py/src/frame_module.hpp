#pragma once
// The `frame` submodule: class Event and the functions root, root_id, elide,
// unit_id, verify_unit, unit_canonical, unit_identity_canonical, canonical_id
// and unit_from_canonical, added in that order.

#include "platform/python/error.hpp"

namespace vorn::py_modules {

// Builds `frame` and attaches it to the top module.
py::Status add_frame_module(PyObject* top);

}  // namespace vorn::py_modules
