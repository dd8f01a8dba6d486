// harness.Session: catalog, projection, re-read, navigation and adjudication.
// Even the reading members here take the exclusive borrow: each one counts
// against, or charges time to, the turn's navigation budgets.

#include <utility>

#include "agent-harness-py/src/json_arguments.hpp"
#include "agent-harness-py/src/session_members.hpp"
#include "agent-harness-py/src/session_tool_members.hpp"
#include "platform/python/exception.hpp"

namespace vorn::py_modules {
namespace {

using py::Result;
using py::ValueError;

Result<std::string> object_result(const std::expected<json::Value, harness::HarnessError>& object) {
  if (!object) return py::raise_as<ValueError>(object.error());
  return json_value_to_string(*object);
}

}  // namespace

Result<std::string> session_catalog(harness::Session& session, JsonList<json::Value> messages,
                                    std::uint64_t max_bytes) {
  return object_result(session.catalog(messages.items, max_bytes));
}

Result<std::string> session_project(harness::Session& session, JsonList<json::Value> messages,
                                    std::uint64_t max_bytes) {
  return messages_text(session.project(messages.items, max_bytes));
}

// The selected CIDs go to the engine as texts: a bad one is the engine's
// Integrity error, reported only once the budgets allow the call.
Result<std::string> session_project_selection(harness::Session& session, JsonList<json::Value> messages,
                                              std::vector<std::string> selected_cids, std::uint64_t max_bytes) {
  return messages_text(session.project_selection(messages.items, selected_cids, max_bytes));
}

// The CID text too is the engine's to parse, after the bounds are checked.
Result<std::string> session_re_read(harness::Session& session, std::string_view cid, std::uint64_t offset,
                                    std::uint64_t max_bytes) {
  return object_result(session.re_read(cid, offset, max_bytes));
}

Result<std::string> session_record_navigation_request(harness::Session& session, json::Value catalog,
                                                      std::string_view prompt) {
  return event_text(session.record_navigation_request(catalog, prompt));
}

Result<std::string> session_record_adjudication_request(harness::Session& session, frame::Cid reply,
                                                        std::string_view prompt) {
  return event_text(session.record_adjudication_request(reply, prompt));
}

}  // namespace vorn::py_modules
