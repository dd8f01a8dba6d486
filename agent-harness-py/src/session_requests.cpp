// harness.Session: requests and their replay, transcripts and host messages.

#include <utility>

#include "agent-harness-py/src/json_arguments.hpp"
#include "agent-harness-py/src/session_members.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/context_records.hpp"
#include "platform/json/writer.hpp"
#include "platform/python/exception.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::py_modules {
namespace {

using py::Result;
using py::ValueError;

// {"bytes": the body to send, "id": the request record, "projection": its projection}.
Result<std::string> receipt(std::expected<harness::RequestCommit, harness::HarnessError> commit) {
  // A failed commit stops here: its HarnessError becomes a ValueError carrying the error's display
  // text, so no receipt is built.
  if (!commit) return py::raise_as<ValueError>(commit.error());
  // The renderers write JSON text, so the body is UTF-8; were it not, the
  // receipt could not carry it as a string.
  if (auto valid = text::validate_utf8(commit->body); !valid) return py::raise_as<ValueError>(valid.error());
  // json_value_to_string writes object members in key order, so the receipt reads "bytes", "id",
  // "projection" whatever order they are listed in here.
  json::Object members = json::Object::from_members({
      {"bytes", json::Value(commit->body)},
      {"id", cid_to_text(commit->request)},
      {"projection", cid_to_text(commit->projection)},
  });
  return json_value_to_string(json::Value(std::move(members)));
}

}  // namespace

// Shared by the members that append one event: the new event's CID goes back to Python as its text
// form, and a failure goes back as a ValueError.
Result<std::string> event_text(std::expected<frame::Cid, harness::HarnessError> event) {
  if (!event) return py::raise_as<ValueError>(event.error());
  return frame::cid_text(*event);
}

// Steps that yield no value hand Python None on success.
Result<py::None> step_result(const std::expected<void, harness::HarnessError>& step) {
  if (!step) return py::raise_as<ValueError>(step.error());
  return py::None{};
}

// The messages come back as one compact JSON array text; an empty vector gives "[]".
Result<std::string> messages_text(const std::expected<std::vector<json::Value>, harness::HarnessError>& messages) {
  if (!messages) return py::raise_as<ValueError>(messages.error());
  return json_list_to_string(*messages);
}

// The body is moved into the session, and the commit's body and CIDs come back as the receipt's
// JSON text.
Result<std::string> session_record_request(harness::Session& session, json::Value body, std::string_view format) {
  return receipt(session.record_request(std::move(body), format));
}

Result<std::string> session_record_rendered_request(harness::Session& session, json::Value body,
                                                    std::string_view format, JsonList<json::Value> messages) {
  // The messages reach the session as the parsed vector held by the JsonList argument.
  return receipt(session.record_rendered_request(std::move(body), format, std::move(messages.items)));
}

Result<py::BytesOut> session_replay(const harness::Session& session, frame::Cid request) {
  // Reads only: nothing is journalled and the head stays.
  auto body = session.replay(request);
  // Unlike a receipt, the replayed body gets no UTF-8 check: it goes back as bytes, not as a
  // string.
  if (!body) return py::raise_as<ValueError>(body.error());
  return py::BytesOut{std::move(*body)};
}

Result<std::string> session_record_host_message(harness::Session& session, std::string_view text,
                                                frame::Cid parent) {
  return event_text(session.record_host_message(text, parent));
}

Result<std::string> session_record_host_envelope(harness::Session& session, json::Value message,
                                                 frame::Cid parent) {
  return event_text(session.record_host_envelope(message, parent));
}

Result<std::string> session_record_intervention(harness::Session& session, std::string_view text,
                                                frame::Cid parent) {
  // The intervention text is handed over as a byte span viewing the same characters, not a copy.
  return event_text(session.record_intervention(harness::byte_view(text), parent));
}

Result<py::None> session_record_messages(harness::Session& session, JsonList<json::Value> messages) {
  // Succeeds with None.
  return step_result(session.record_messages(messages.items));
}

}  // namespace vorn::py_modules
