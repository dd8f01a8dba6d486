#pragma once
// What other submodules use of the `core` classes: the exception type
// VornError (one type object per process, shared by `core` and `inference`)
// and the Tier class with its four shared objects.

#include "platform/python/convert.hpp"
#include "vorn-core/src/error.hpp"
#include "vorn-core/src/tier.hpp"

namespace vorn::py_modules {

// The exception type VornError, "_vorn_agent.PyVornError": failures are
// raised with py::raise_as<PyVornError>(error), their display text the one
// argument.
struct PyVornError {
  static constexpr const char* name = "_vorn_agent.PyVornError";
};

// The class Tier with its class attributes Fast, Standard, Complex and Review.
py::Result<PyTypeObject*> tier_type();

// The shared object of `tier` (a new reference), created on first use.
py::Result<py::Ref> tier_object(core::Tier tier);

}  // namespace vorn::py_modules

namespace vorn::py {

// A Tier argument: an instance of the class Tier or of a subclass; anything
// else fails "'{}' object is not an instance of 'Tier'".
template <>
struct FromPy<core::Tier> {
  static Result<core::Tier> extract(PyObject* object);
};

// A Tier result: the tier's shared object.
template <>
struct IntoPy<core::Tier> {
  static Result<PyObject*> convert(core::Tier tier);
};

}  // namespace vorn::py
