#pragma once
// The execution step of the extension module: builds the ten submodules in a
// fixed order and stops the import at the first failure.

#include <span>

#include "platform/python/error.hpp"

namespace vorn::entry {

using Builder = py::Status (*)(PyObject* top);

// frame and harness, core, data, tools, inference, coder, eval, acp_worker, mcp.
std::span<const Builder> standard_builders();

// Refuses with ImportError, before anything of the module runs, an import in
// a subinterpreter (the module's state is process-wide) and one after a part
// of the module's fork handling could not register
// (rt::fork::registration_failure). Then checks that `module` is a module
// object, sets the panic exception in its package (publish_panic_exception),
// registers the exit gate's closing (close_gate_at_exit) and runs `builders`
// in order. Returns 0, or -1 with the Python exception set; builders after a
// failing one are not called.
int execute(PyObject* module, std::span<const Builder> builders);

}  // namespace vorn::entry
