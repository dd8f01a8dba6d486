#pragma once
// Adding the evaluator classes and the registry functions to the `eval` submodule.

#include "platform/python/error.hpp"

namespace vorn::eval::python {

// DiffNonemptyEvaluator, DiffAppliesEvaluator, RustCompilesEvaluator,
// TestsPassEvaluator, PatternMatchEvaluator, in that order.
py::Status add_evaluator_classes(const py::Submodule& module);
// default_evaluator_names, then evaluator_known.
py::Status add_registry_functions(const py::Submodule& module);

}  // namespace vorn::eval::python
