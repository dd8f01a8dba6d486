// harness.Session: tool batches and their calls.

#include <utility>

#include "agent-harness-py/src/json_arguments.hpp"
#include "agent-harness-py/src/session_members.hpp"
#include "agent-harness-py/src/session_tool_members.hpp"
#include "agent-harness/src/tool_checks.hpp"
#include "platform/python/exception.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::py_modules {
namespace {

using py::Result;
using py::ValueError;

// How the host classifies a return, read from its word alone: the returned
// bytes never make a return failed. A substitute written by the host or a
// re-read page is text the model reads back, so it must be UTF-8 and cannot
// cite outside sources.
Result<harness::ToolReturnInput> return_input(std::string_view kind, py::Bytes bytes,
                                              std::vector<frame::Cid> sources) {
  if (kind == "observed") return harness::ToolReturnInput::observed(std::move(sources));
  if (kind == "failed") return harness::ToolReturnInput::failed(std::move(sources));
  if (kind != "retrieval" && kind != "host") {
    return py::fail(PyExc_ValueError, "tool return kind must be observed, failed, retrieval, or host");
  }
  if (!sources.empty()) return py::fail(PyExc_ValueError, "retained sources apply only to observed or failed returns");
  if (auto text = text::validate_utf8(bytes.view()); !text) return py::raise_as<ValueError>(text.error());
  return kind == "host" ? harness::ToolReturnInput::host() : harness::ToolReturnInput::retrieval();
}

}  // namespace

Result<std::vector<std::string>> session_begin_tool_batch(harness::Session& session, frame::Cid reply,
                                                          JsonList<json::Value> calls,
                                                          JsonList<json::Value> messages) {
  auto invocations = session.begin_tool_batch(reply, calls.items, messages.items);
  if (!invocations) return py::raise_as<ValueError>(invocations.error());
  std::vector<std::string> texts;
  texts.reserve(invocations->size());
  for (const frame::Cid& invocation : *invocations) texts.push_back(frame::cid_text(invocation));
  return texts;
}

// The host calls this right before it runs the tool: the append proves the
// session still owns the run, so a tool never runs for a lost writer.
Result<py::None> session_start_tool_call(harness::Session& session, frame::Cid invocation) {
  return step_result(session.start_tool_call(invocation));
}

// Omitted retained sources are none.
Result<std::string> session_record_tool_return(harness::Session& session, py::Later<frame::Cid> invocation,
                                               py::Bytes bytes, py::Omittable<std::string_view> kind,
                                               py::Omittable<JsonList<frame::Cid>> retained_sources) {
  std::vector<frame::Cid> sources;
  if (retained_sources.value) sources = std::move(retained_sources.value->items);
  auto input = return_input(kind.value.value_or("observed"), bytes, std::move(sources));
  if (!input) return std::unexpected(std::move(input.error()));
  auto cid = invocation.read();
  if (!cid) return std::unexpected(std::move(cid.error()));
  return event_text(session.record_tool_return(*cid, bytes.data, *input));
}

Result<py::None> session_record_tool_sources(harness::Session& session, frame::Cid invocation,
                                             JsonList<frame::Cid> sources) {
  return step_result(session.record_tool_sources(invocation, sources.items));
}

Result<py::None> session_record_tool_delivery(harness::Session& session, frame::Cid invocation,
                                              json::Value message) {
  return step_result(session.record_tool_delivery(invocation, message));
}

Result<py::None> session_resolve_tool_call(harness::Session& session, frame::Cid invocation, json::Value message) {
  return step_result(session.resolve_tool_call(invocation, message));
}

Result<std::string> session_interrupt_tool_batch(harness::Session& session, std::string_view reason) {
  return messages_text(session.interrupt_tool_batch(reason));
}

Result<std::string> session_retain_tool_output(harness::Session& session, std::string_view name, py::Bytes bytes) {
  return event_text(session.retain_tool_output(name, bytes.data));
}

}  // namespace vorn::py_modules
