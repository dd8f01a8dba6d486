#include "module-entry/src/entry.hpp"

#include <array>

#include "agent-harness-py/src/python_module.hpp"
#include "platform/python/convert.hpp"
#include "platform/python/guard.hpp"
#include "platform/python/interpreter_lock.hpp"
#include "platform/runtime/fork.hpp"
#include "vorn-acp-worker/src/python_module.hpp"
#include "vorn-coder/src/python_module.hpp"
#include "vorn-core/src/python_module.hpp"
#include "vorn-data/src/python_module.hpp"
#include "vorn-eval/src/python_module.hpp"
#include "vorn-inference/src/python_module.hpp"
#include "vorn-tools/src/python_module.hpp"

namespace vorn::entry {

std::span<const Builder> standard_builders() {
  using namespace vorn::py_modules;
  static constexpr std::array<Builder, 9> builders = {
      &add_frame_and_harness_modules, &add_core_module,    &add_data_submodule,
      &add_tools_module,              &add_inference_module, &add_coder_submodule,
      &add_eval_submodule,            &add_acp_worker_submodule, &add_mcp_module,
  };
  return builders;
}

namespace {

// The module's state is the process's, not an interpreter's: one async runtime
// whose threads hand results to the main interpreter, one-time cells holding
// Python objects, type objects in statics. None of it may be made or reached
// from another interpreter, so the import stops before any of it is touched
// (the guard's call scope included, which releases objects it has queued).
constexpr const char* kSubinterpreterText =
    "vorn_agent._vorn_agent runs only in the main interpreter, not in a subinterpreter: "
    "its state (the async runtime and its threads, its types) belongs to the whole process";

}  // namespace

int execute(PyObject* module, std::span<const Builder> builders) {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError, kSubinterpreterText);
    return -1;
  }
  // A child of a fork would keep what the vanished threads of an unregistered part held.
  if (const char* reason = rt::fork::registration_failure(); reason != nullptr) {
    PyErr_Format(PyExc_ImportError, "vorn_agent._vorn_agent could not register its fork handlers: %s", reason);
    return -1;
  }
  return py::guarded(
      [&]() -> py::Result<int> {
        if (module == nullptr) return std::unexpected(py::Error::fetch());
        if (!PyModule_Check(module)) return std::unexpected(py::not_an_instance(module, "module"));
        if (auto published = py::publish_panic_exception(); !published) {
          return std::unexpected(std::move(published.error()));
        }
        if (auto watched = py::close_gate_at_exit(); !watched) return std::unexpected(std::move(watched.error()));
        if (auto prepared = py::prepare_conversions(); !prepared) return std::unexpected(std::move(prepared.error()));
        for (Builder build : builders) {
          if (auto built = build(module); !built) return std::unexpected(std::move(built.error()));
        }
        return 0;
      },
      -1);
}

}  // namespace vorn::entry
