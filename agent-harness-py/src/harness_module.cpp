// The `harness` submodule and its class Session. The member table below is
// the class's whole Python face: each row names the member's implementation
// (session_members.hpp), its parameters and its description. Members that
// read the session hold a shared borrow for the call, members that may
// journal an exclusive one, so re-entering a session from inside one of its
// own calls fails at once instead of seeing it half changed.

#include "agent-harness-py/src/harness_module.hpp"

#include <utility>

#include "agent-harness-py/src/session_members.hpp"
#include "agent-harness-py/src/session_tool_members.hpp"
#include "platform/python/binding.hpp"

namespace vorn::py_modules {
namespace {

// Descriptor that the binding layer reads to build the Python type: Native is the engine value
// each object holds, and describe registers every member with its parameter names and Python-side
// defaults.
struct SessionClass {
  using Native = harness::Session;
  // No module of its own: the class reports the module "builtins".
  static constexpr const char* name = "builtins.Session";
  // Turns on the borrow rule. A member takes the shared borrow when its implementation takes a
  // const harness::Session& and the exclusive one when it takes a plain reference
  // (session_members.hpp), whatever group its row sits in here.
  static constexpr bool borrow_checked = true;
  static void describe(py::ClassBuilder<SessionClass>& c) {
    // Defaults are written as Python source. config_json defaults to the string {}, which
    // session_new also uses when the argument is omitted, and a directory of None gives an
    // in-memory session instead of opening a store.
    c.constructor<&session_new>({{"config_json", "\"{}\""}, {"directory", "None"}}, "");
    // Restore: static methods, no borrow.
    c.static_method<&session_restore>("restore", {"directory", "head", "authority"},
                                      "Restore only after the recorded run and its authority have been verified.");
    // Takes a config JSON text where restore takes an authority. The config is parsed before the
    // restore is attempted, so a bad one fails as a ValueError and restores nothing.
    c.static_method<&session_restore_with_config>("restore_with_config", {"directory", "head", "config_json"});
    // Shared borrow.
    c.method<&session_run_id>("run_id");
    c.method<&session_checkpoint_path>("checkpoint_path");
    c.method<&session_config>("config");
    c.method<&session_head>("head", {}, "The durable head to retain for a subsequent restore.");
    c.method<&session_restored_messages>("restored_messages");
    // Looks a call up by its invocation CID, so the shared borrow is enough, unlike the tool
    // members below.
    c.method<&session_tool_call>("tool_call", {"invocation"});
    c.method<&session_replay>("replay", {"request"}, "Replay the verified bytes of a previously recorded request.");
    c.method<&session_pending_replies>("pending_replies", {},
                                       "Observations which still need a verdict; a pending reply is not success.");
    // Tool batches, catalog, projection, re-read, navigation and adjudication
    // (exclusive borrow; tool_call, above, reads under a shared one). The
    // projections count navigation calls and charge time, so they write too.
    c.method<&session_re_read>("re_read", {"cid", "offset", "max_bytes"},
                               "Retrieve a bounded page; access and byte limits remain host decisions.");
    // messages_json must be a JSON array text, read element by element before the call. Anything
    // else fails as a ValueError and nothing is projected.
    c.method<&session_project>("project", {"messages_json", "max_bytes"},
                               "Project caller-supplied role/content messages under the host budget.");
    c.method<&session_retain_tool_output>("retain_tool_output", {"name", "bytes"});
    // The descriptions fix an order per invocation: begin_tool_batch, start_tool_call,
    // record_tool_return, then record_tool_delivery or record_tool_sources. resolve_tool_call and
    // interrupt_tool_batch close slots without a return.
    c.method<&session_begin_tool_batch>("begin_tool_batch", {"reply", "calls_json", "messages_json"},
                                        "Commit the assistant envelope and queued occurrences before execution.");
    c.method<&session_start_tool_call>("start_tool_call", {"invocation"},
                                       "Verify writer authority and record execution intent before host effects.");
    // kind and retained_sources_json may be omitted, defaulting to the text observed and an empty
    // JSON array.
    c.method<&session_record_tool_return>(
        "record_tool_return", {"invocation", "bytes", {"kind", "\"observed\""}, {"retained_sources_json", "\"[]\""}},
        "Commit observed bytes immediately. Only an explicitly typed tool error\n"
        "uses `failed`; string contents never determine the recorded outcome.");
    c.method<&session_record_tool_delivery>("record_tool_delivery", {"invocation", "message_json"},
                                            "Record the provider envelope after committing the observed return.");
    c.method<&session_record_tool_sources>("record_tool_sources", {"invocation", "sources_json"},
                                           "Attach retained external sources after the raw return is committed.");
    c.method<&session_resolve_tool_call>("resolve_tool_call", {"invocation", "message_json"},
                                         "Close a queued call using an explicitly host-authored substitute.");
    c.method<&session_interrupt_tool_batch>("interrupt_tool_batch", {"reason"},
                                            "Close remaining protocol slots without replaying external work.");
    c.method<&session_catalog>("catalog", {"messages_json", "max_bytes"});
    c.method<&session_project_selection>("project_selection", {"messages_json", "selected_cids", "max_bytes"});
    c.method<&session_record_navigation_request>("record_navigation_request", {"catalog_json", "prompt"});
    c.method<&session_record_adjudication_request>("record_adjudication_request", {"reply", "prompt"});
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
    // start_turn resets the budgets that the navigation members above charge. It returns None and
    // has no failure path.
    c.method<&session_start_turn>("start_turn", {}, "Reset the host's per-turn navigation and elapsed-time budgets.");
    c.method<&session_account_navigation_elapsed>(
        "account_navigation_elapsed", {"milliseconds"},
        "Charge the host's external navigation work to the same elapsed budget.");
    // The CID text returned here names the observation that the reply parameter of the verdict,
    // failure, outcome and model-message members refers to.
    c.method<&session_record_reply>("record_reply", {"request", "bytes"},
                                    "Record an observation before it can receive a verdict.");
    // The verdict word is matched before the reply CID text is read, so an unknown word fails even
    // when the reply text is also bad.
    c.method<&session_record_verdict>("record_verdict", {"reply", "verdict"},
                                      "Classify an observation as answer, narration, or question.");
    c.method<&session_record_failure>("record_failure", {"reply", "error"},
                                      "Record failed adjudication without turning a pending reply into success.");
    c.method<&session_record_outcome>("record_outcome", {"reply", "outcome", "delivered"});
    c.method<&session_record_model_message>("record_model_message", {"reply", "text"});
    using enum AuxiliaryRequest;
    // One template instance per enum value gives each of these four rows a distinct function to
    // bind. Both kinds then call the same record_auxiliary_reply or record_auxiliary_failure.
    c.method<&session_record_auxiliary_reply<navigation>>("record_navigation_reply", {"request", "reply"});
    c.method<&session_record_auxiliary_failure<navigation>>("record_navigation_failure", {"request", "error"});
    c.method<&session_record_auxiliary_reply<adjudication>>("record_adjudication_reply", {"request", "reply"});
    c.method<&session_record_auxiliary_failure<adjudication>>("record_adjudication_failure", {"request", "error"});
  }
};

}  // namespace

// Moves an engine session into a new Python Session object. It is used by the restore static
// methods, which are reachable only through this class, so its type object already exists by then.
py::Result<py::Ref> session_object(harness::Session session) {
  auto object = py::allocate<SessionClass>(py::type_object_or_panic<SessionClass>(), std::move(session));
  if (!object) return std::unexpected(std::move(object.error()));
  // steal takes over the reference allocate created, without adding another.
  return py::Ref::steal(*object);
}

// Builds the module, adds Session, then attaches. The first failing step is returned and later
// steps do not run, so the module is attached only together with its class.
py::Status add_harness_module(PyObject* top) {
  auto module = py::new_submodule<py::ValueError>("harness");
  if (!module) return std::unexpected(std::move(module.error()));
  if (auto added = py::add_classes<SessionClass>(*module); !added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
