// The `harness` submodule and its class Session. The member table below is
// the class's whole Python face: each row names the member's implementation
// (session_members.hpp), its parameters and its description. Members that
// read the session hold a shared borrow for the call, members that may
// journal an exclusive one, so re-entering a session from inside one of its
// own calls fails at once instead of seeing it half changed.

#include "agent-harness-py/src/harness_module.hpp"

#include "agent-harness-py/src/session_members.hpp"
#include "platform/python/binding.hpp"

namespace vorn::py_modules {
namespace {

struct SessionClass {
  using Native = harness::Session;
  // No module of its own: the class reports the module "builtins".
  static constexpr const char* name = "builtins.Session";
  static constexpr bool borrow_checked = true;
  static void describe(py::ClassBuilder<SessionClass>& c) {
    c.constructor<&session_new>({{"config_json", "\"{}\""}, {"directory", "None"}}, "");
    // Shared borrow.
    c.method<&session_run_id>("run_id");
    c.method<&session_checkpoint_path>("checkpoint_path");
    c.method<&session_config>("config");
    c.method<&session_head>("head", {}, "The durable head to retain for a subsequent restore.");
    c.method<&session_restored_messages>("restored_messages");
    c.method<&session_tool_call>("tool_call", {"invocation"});
    c.method<&session_replay>("replay", {"request"}, "Replay the verified bytes of a previously recorded request.");
    c.method<&session_pending_replies>("pending_replies", {},
                                       "Observations which still need a verdict; a pending reply is not success.");
    // Exclusive borrow.
    c.method<&session_ensure_writer>("ensure_writer", {},
                                     "Verify this process still owns the current run before host side effects.");
    c.method<&session_record_request>("record_request", {"body_json", "format"},
                                      "Record the exact request before dispatch, returning its JSON receipt.");
    c.method<&session_record_rendered_request>("record_rendered_request", {"body_json", "format", "messages_json"});
    c.method<&session_record_intervention>("record_intervention", {"text", "parent"},
                                           "Append an explicit host intervention, preserving its causal parent.");
    c.method<&session_record_messages>("record_messages", {"messages_json"});
    c.method<&session_record_host_message>("record_host_message", {"text", "parent"});
    c.method<&session_record_host_envelope>("record_host_envelope", {"message_json", "parent"});
  }
};

}  // namespace

py::Status add_harness_module(PyObject* top) {
  auto module = py::new_module("harness");
  if (!module) return std::unexpected(std::move(module.error()));
  if (auto added = py::add_classes<SessionClass>(module->get()); !added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
