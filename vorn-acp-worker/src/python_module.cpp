// The `acp_worker` submodule: the session record, the task reply with its
// JSON wire form, and the diff capture with its empty-diff test.

#include "vorn-acp-worker/src/python_module.hpp"

#include <fmt/format.h>

#include "platform/python/binding.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-acp-worker/src/diff.hpp"
#include "vorn-acp-worker/src/session.hpp"
#include "vorn-acp-worker/src/task_reply_class.hpp"
#include "vorn-acp-worker/src/wire.hpp"

namespace vorn::acp_worker {
namespace {

// The reprs print lowercase true and false rather than the host's True and False.
std::string_view flag_word(bool flag) { return flag ? "true" : "false"; }

// ----- Session -----

py::Result<Session> session_new(py::FsTextPath workspace_path, py::Omittable<bool> coder_enabled,
                                std::optional<std::string> model_override) {
  // An omitted coder_enabled becomes false. Because the argument is an FsTextPath, a bytes path
  // was already refused before this runs.
  return Session{std::move(workspace_path.bytes), coder_enabled.value.value_or(false), std::move(model_override)};
}

// The stored bytes need not be valid UTF-8 (a surrogate-escaped name, for example), so the getter
// goes through text::decode_lossy instead of failing. The value read back may then differ from the
// one passed in.
std::string session_workspace_path(const Session& session) { return text::decode_lossy(session.workspace_path); }
// The path is placed between single quotes with no escaping, so a quote inside it is printed as
// is.
std::string session_repr(const Session& session) {
  return fmt::format("Session(workspace_path='{}', coder_enabled={}, model_override={})",
                     text::decode_lossy(session.workspace_path), flag_word(session.coder_enabled),
                     text::debug_option(session.model_override));
}

// The path is exposed through a getter that decodes it, while coder_enabled and model_override are
// bound directly as members.
struct SessionClass {
  using Native = Session;
  static constexpr const char* name = "vorn_agent._vorn_agent.acp_worker.Session";
  static constexpr bool borrow_checked = false;
  static void describe(py::ClassBuilder<SessionClass>& c) {
    // Only workspace_path is required. The default texts "False" and "None" match the Omittable
    // and optional parameters of session_new.
    c.constructor<&session_new>({"workspace_path", {"coder_enabled", "False"}, {"model_override", "None"}},
                                "Per-session ACP state.");
    c.getter<&session_workspace_path>("workspace_path", "");
    c.member<&Session::coder_enabled>("coder_enabled", "");
    c.member<&Session::model_override>("model_override", "");
    c.repr<&session_repr>();
  }
};

// ----- TaskReply -----

py::Result<TaskReply> reply_new(std::string model_id, std::string content, std::string diff, bool diff_applied,
                                std::optional<std::string> emission_shape) {
  auto reply = TaskReply::create(std::move(model_id), std::move(content), std::move(diff), diff_applied,
                                 std::move(emission_shape));
  // The only failure of TaskReply::create, an empty model_id, becomes a RuntimeError carrying
  // kEmptyModelIdText.
  if (!reply) return py::fail(PyExc_RuntimeError, std::string(reply.error()));
  return std::move(*reply);
}

std::string reply_repr(const TaskReply& reply) {
  // The content and the diff are left out, so the repr stays short however large the diff is.
  // model_id is not escaped.
  return fmt::format("TaskReply(model_id='{}', empty_diff={}, diff_applied={}, emission_shape={})", reply.model_id,
                     flag_word(reply.empty_diff), flag_word(reply.diff_applied),
                     text::debug_option(reply.emission_shape));
}

std::string reply_to_json(const TaskReply& reply) { return task_reply_to_json(reply); }

// Returns a new instance of the shared TaskReplyClass, so replies read here have the same type as
// the ones the constructor builds.
py::Result<py::New<TaskReplyClass>> reply_from_json(std::string_view s) {
  auto reply = task_reply_from_json(s);
  // A decode failure becomes a RuntimeError reading "decode: " followed by the reader's message,
  // which ends with the line and column.
  if (!reply) return py::fail(PyExc_RuntimeError, fmt::format("decode: {}", reply.error().display()));
  return py::New<TaskReplyClass>{std::move(*reply)};
}

// ----- functions -----

bool is_empty_diff(std::string_view diff) { return is_empty_diff_text(diff); }

// The path bytes are passed on unchanged. The diff tests show that a failure to run git yields the
// empty text and a warning, not a host exception.
std::string capture_diff(py::FsTextPath workspace) { return capture_git_diff(workspace.bytes); }

}  // namespace

// raw_emission and metrics are not bound as members here. Only to_json and from_json carry them.
void TaskReplyClass::describe(py::ClassBuilder<TaskReplyClass>& c) {
  c.constructor<&reply_new>(
      {"model_id", "content", "diff", "diff_applied", {"emission_shape", "None"}},
      "One ACP `prompt` reply. `model_id` is mandatory — the constructor\nraises if it's empty.");
  c.method<&reply_to_json>("to_json", {}, "Serialize to a JSON string (the ACP wire format).");
  c.class_method<&reply_from_json>("from_json", {"s"},
                                   "Parse a JSON string in ACP wire format back into a `TaskReply`.");
  c.member<&TaskReply::model_id>("model_id", "");
  c.member<&TaskReply::content>("content", "");
  c.member<&TaskReply::diff>("diff", "");
  c.member<&TaskReply::empty_diff>("empty_diff", "");
  c.member<&TaskReply::diff_applied>("diff_applied", "");
  c.member<&TaskReply::emission_shape>("emission_shape", "");
  c.repr<&reply_repr>();
}

}  // namespace vorn::acp_worker

namespace vorn::py_modules {

// Each step returns early on failure, and the module is handed to attach_submodule only after both
// classes and both functions were added. A half-built module is therefore never attached to top.
py::Status add_acp_worker_submodule(PyObject* top) {
  using namespace vorn::acp_worker;
  auto module = py::new_submodule<py::RuntimeError>("acp_worker");
  if (!module) return std::unexpected(std::move(module.error()));
  // The failed Status is returned as it stands.
  if (auto added = py::add_classes<SessionClass, TaskReplyClass>(*module); !added) return added;
  auto added = py::add_functions(*module, {
    py::function<&is_empty_diff>("is_empty_diff", {"diff"}, "True if `diff` is empty per the worker's definition."),
    py::function<&capture_diff>(
        "capture_diff", {"workspace"},
        "Capture `git diff --no-color` at `workspace`. Mirrors what the ACP\nworker does post-turn."),
  });
  if (!added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
