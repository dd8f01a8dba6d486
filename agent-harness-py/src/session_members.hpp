#pragma once
// The members of harness.Session, one function per row of its member table.
// Each declares the values it takes (CIDs, JSON values, read from their texts
// by the binding layer, json_arguments.hpp), so a bad argument journals
// nothing and leaves the failure latch alone, then calls one operation of the
// engine session and converts the result. Every failure of the work is a
// ValueError with the failure's display text.
//
// Members reading the session take `const harness::Session&` (a shared
// borrow); members that may journal or latch take `harness::Session&` (an
// exclusive borrow).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-harness-py/src/json_arguments.hpp"
#include "agent-harness/src/session.hpp"
#include "platform/python/convert.hpp"
#include "platform/python/error.hpp"
#include "platform/python/ref.hpp"

namespace vorn::py_modules {

// The CID text of a recorded event, or the failure as a ValueError.
py::Result<std::string> event_text(std::expected<frame::Cid, harness::HarnessError> event);
// None for a step that was recorded, or the failure as a ValueError.
py::Result<py::None> step_result(const std::expected<void, harness::HarnessError>& step);
// A list of messages as one compact JSON array text, or the failure as a ValueError.
py::Result<std::string> messages_text(const std::expected<std::vector<json::Value>, harness::HarnessError>& messages);

// ----- creation and accessors

py::Result<harness::Session> session_new(py::Omittable<std::string_view> config_json,
                                         std::optional<std::string_view> directory);
// The static restore methods: a run resumed from its verified head.
py::Result<py::Ref> session_restore(std::string_view directory, frame::Cid head, std::string_view authority);
py::Result<py::Ref> session_restore_with_config(std::string_view directory, frame::Cid head,
                                                std::string_view config_json);
// A new harness.Session object holding `session` (harness_module.cpp). When
// the object cannot be allocated the session is dropped, and with it its
// run lock.
py::Result<py::Ref> session_object(harness::Session session);

std::string session_run_id(const harness::Session& session);
std::string session_head(const harness::Session& session);
std::optional<std::string> session_checkpoint_path(const harness::Session& session);
std::string session_config(const harness::Session& session);
std::vector<std::string> session_pending_replies(const harness::Session& session);
py::Result<std::string> session_restored_messages(const harness::Session& session);
std::optional<std::string> session_last_message(const harness::Session& session);
py::Result<py::None> session_ensure_writer(harness::Session& session);

// ----- turns, replies, verdicts, failures and outcomes

py::None session_start_turn(harness::Session& session);
py::None session_account_navigation_elapsed(harness::Session& session, std::uint64_t milliseconds);
py::Result<std::string> session_record_reply(harness::Session& session, frame::Cid request, py::Bytes bytes);
py::Result<std::string> session_record_model_message(harness::Session& session, frame::Cid reply,
                                                     std::string_view text);
// The verdict word is matched before the reply is read.
py::Result<py::None> session_record_verdict(harness::Session& session, py::Later<frame::Cid> reply,
                                            std::string_view verdict);
py::Result<py::None> session_record_failure(harness::Session& session, frame::Cid reply, std::string_view error);
py::Result<py::None> session_record_outcome(harness::Session& session, frame::Cid reply, std::string_view outcome,
                                            std::string_view delivered);
// The reply to, or the failure of, a navigation or adjudication request: one
// rule serves both kinds of request.
py::Result<py::None> record_auxiliary_reply(harness::Session& session, frame::Cid request, std::string_view reply);
py::Result<py::None> record_auxiliary_failure(harness::Session& session, frame::Cid request, std::string_view error);
// Each Python member needs an implementation of its own; the kind of request
// changes nothing else.
enum class AuxiliaryRequest { navigation, adjudication };
template <AuxiliaryRequest>
py::Result<py::None> session_record_auxiliary_reply(harness::Session& session, frame::Cid request,
                                                    std::string_view reply) {
  return record_auxiliary_reply(session, request, reply);
}
template <AuxiliaryRequest>
py::Result<py::None> session_record_auxiliary_failure(harness::Session& session, frame::Cid request,
                                                      std::string_view error) {
  return record_auxiliary_failure(session, request, error);
}

// ----- tool calls

py::Result<std::string> session_tool_call(const harness::Session& session, frame::Cid invocation);

// ----- requests, transcripts and host messages

py::Result<std::string> session_record_request(harness::Session& session, json::Value body, std::string_view format);
py::Result<std::string> session_record_rendered_request(harness::Session& session, json::Value body,
                                                        std::string_view format, JsonList<json::Value> messages);
py::Result<py::BytesOut> session_replay(const harness::Session& session, frame::Cid request);
py::Result<std::string> session_record_host_message(harness::Session& session, std::string_view text,
                                                    frame::Cid parent);
py::Result<std::string> session_record_host_envelope(harness::Session& session, json::Value message,
                                                     frame::Cid parent);
py::Result<std::string> session_record_intervention(harness::Session& session, std::string_view text,
                                                    frame::Cid parent);
py::Result<py::None> session_record_messages(harness::Session& session, JsonList<json::Value> messages);

}  // namespace vorn::py_modules
