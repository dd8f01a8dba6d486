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

// A step that settles a call with a provider message: the invocation is read
// before the message.
using MessageStep = std::expected<void, harness::HarnessError> (harness::Session::*)(const frame::Cid&,
                                                                                      const json::Value&);
Result<py::None> settle_with_message(harness::Session& session, MessageStep step, std::string_view invocation,
                                     std::string_view message_json) {
  auto cid = parse_cid_argument(invocation);
  if (!cid) return std::unexpected(std::move(cid.error()));
  auto message = parse_json_body(message_json);
  if (!message) return std::unexpected(std::move(message.error()));
  return step_result((session.*step)(*cid, *message));
}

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

Result<std::vector<std::string>> session_begin_tool_batch(harness::Session& session, std::string_view reply,
                                                          std::string_view calls_json,
                                                          std::string_view messages_json) {
  auto reply_cid = parse_cid_argument(reply);
  if (!reply_cid) return std::unexpected(std::move(reply_cid.error()));
  auto calls = parse_messages_json(calls_json);
  if (!calls) return std::unexpected(std::move(calls.error()));
  auto messages = parse_messages_json(messages_json);
  if (!messages) return std::unexpected(std::move(messages.error()));
  auto invocations = session.begin_tool_batch(*reply_cid, *calls, *messages);
  if (!invocations) return py::raise_as<ValueError>(invocations.error());
  std::vector<std::string> texts;
  texts.reserve(invocations->size());
  for (const frame::Cid& invocation : *invocations) texts.push_back(frame::cid_text(invocation));
  return texts;
}

// The host calls this right before it runs the tool: the append proves the
// session still owns the run, so a tool never runs for a lost writer.
Result<py::None> session_start_tool_call(harness::Session& session, std::string_view invocation) {
  auto cid = parse_cid_argument(invocation);
  if (!cid) return std::unexpected(std::move(cid.error()));
  return step_result(session.start_tool_call(*cid));
}

Result<std::string> session_record_tool_return(harness::Session& session, std::string_view invocation,
                                               py::Bytes bytes, py::Omittable<std::string_view> kind,
                                               py::Omittable<std::string_view> retained_sources_json) {
  auto sources = parse_sources_json(retained_sources_json.value.value_or("[]"));
  if (!sources) return std::unexpected(std::move(sources.error()));
  auto input = return_input(kind.value.value_or("observed"), bytes, std::move(*sources));
  if (!input) return std::unexpected(std::move(input.error()));
  auto cid = parse_cid_argument(invocation);
  if (!cid) return std::unexpected(std::move(cid.error()));
  return event_text(session.record_tool_return(*cid, bytes.data, *input));
}

Result<py::None> session_record_tool_sources(harness::Session& session, std::string_view invocation,
                                             std::string_view sources_json) {
  auto cid = parse_cid_argument(invocation);
  if (!cid) return std::unexpected(std::move(cid.error()));
  auto sources = parse_sources_json(sources_json);
  if (!sources) return std::unexpected(std::move(sources.error()));
  return step_result(session.record_tool_sources(*cid, *sources));
}

Result<py::None> session_record_tool_delivery(harness::Session& session, std::string_view invocation,
                                              std::string_view message_json) {
  return settle_with_message(session, &harness::Session::record_tool_delivery, invocation, message_json);
}

Result<py::None> session_resolve_tool_call(harness::Session& session, std::string_view invocation,
                                           std::string_view message_json) {
  return settle_with_message(session, &harness::Session::resolve_tool_call, invocation, message_json);
}

Result<std::string> session_interrupt_tool_batch(harness::Session& session, std::string_view reason) {
  return messages_text(session.interrupt_tool_batch(reason));
}

Result<std::string> session_retain_tool_output(harness::Session& session, std::string_view name, py::Bytes bytes) {
  return event_text(session.retain_tool_output(name, bytes.data));
}

}  // namespace vorn::py_modules
