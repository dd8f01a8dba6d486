// The `harness` submodule and its class Session. The member table below is
// the class's whole Python face: each row names the member's implementation
// (session_members.hpp), its parameters and its description. Members that
// read the session hold a shared borrow for the call, members that may
// journal an exclusive one, so re-entering a session from inside one of its
// own calls fails at once instead of seeing it half changed.

#include "agent-harness-py/src/harness_module.hpp"

#include <utility>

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
    // Restore: static methods, no borrow.
    c.static_method<&session_restore>("restore", {"directory", "head", "authority"},
                                      "Restore only after the recorded run and its authority have been verified.");
    c.static_method<&session_restore_with_config>("restore_with_config", {"directory", "head", "config_json"});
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
    // Turns, replies, verdicts, failures and outcomes: last_message reads,
    // every other member takes the exclusive borrow.
    c.method<&session_last_message>("last_message");
    c.method<&session_start_turn>("start_turn", {}, "Reset the host's per-turn navigation and elapsed-time budgets.");
    c.method<&session_account_navigation_elapsed>(
        "account_navigation_elapsed", {"milliseconds"},
        "Charge the host's external navigation work to the same elapsed budget.");
    c.method<&session_record_reply>("record_reply", {"request", "bytes"},
                                    "Record an observation before it can receive a verdict.");
    c.method<&session_record_verdict>("record_verdict", {"reply", "verdict"},
                                      "Classify an observation as answer, narration, or question.");
    c.method<&session_record_failure>("record_failure", {"reply", "error"},
                                      "Record failed adjudication without turning a pending reply into success.");
    c.method<&session_record_outcome>("record_outcome", {"reply", "outcome", "delivered"});
    c.method<&session_record_model_message>("record_model_message", {"reply", "text"});
    using enum AuxiliaryRequest;
    c.method<&session_record_auxiliary_reply<navigation>>("record_navigation_reply", {"request", "reply"});
    c.method<&session_record_auxiliary_failure<navigation>>("record_navigation_failure", {"request", "error"});
    c.method<&session_record_auxiliary_reply<adjudication>>("record_adjudication_reply", {"request", "reply"});
    c.method<&session_record_auxiliary_failure<adjudication>>("record_adjudication_failure", {"request", "error"});
  }
};

}  // namespace

py::Result<py::Ref> session_object(harness::Session session) {
  auto object = py::allocate<SessionClass>(py::type_object_or_panic<SessionClass>(), std::move(session));
  if (!object) return std::unexpected(std::move(object.error()));
  return py::Ref::steal(*object);
}

py::Status add_harness_module(PyObject* top) {
  auto module = py::new_module("harness");
  if (!module) return std::unexpected(std::move(module.error()));
  if (auto added = py::add_classes<SessionClass>(module->get()); !added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
