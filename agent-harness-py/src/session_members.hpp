#pragma once
// The members of harness.Session, one function per row of its member table.
// Each converts its arguments (CID texts, JSON texts) first, so a bad argument
// journals nothing and leaves the failure latch alone, then calls one
// operation of the engine session and converts the result. Every failure of
// the work is a ValueError with the failure's display text.
//
// Members reading the session take `const harness::Session&` (a shared
// borrow); members that may journal or latch take `harness::Session&` (an
// exclusive borrow).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-harness/src/session.hpp"
#include "platform/python/convert.hpp"
#include "platform/python/error.hpp"

namespace vorn::py_modules {

// ----- creation and accessors

py::Result<harness::Session> session_new(py::Omittable<std::string_view> config_json,
                                         std::optional<std::string_view> directory);

std::string session_run_id(const harness::Session& session);
std::string session_head(const harness::Session& session);
std::optional<std::string> session_checkpoint_path(const harness::Session& session);
std::string session_config(const harness::Session& session);
std::vector<std::string> session_pending_replies(const harness::Session& session);
py::Result<std::string> session_restored_messages(const harness::Session& session);
py::Result<py::None> session_ensure_writer(harness::Session& session);

// ----- tool calls

py::Result<std::string> session_tool_call(const harness::Session& session, std::string_view invocation);

// ----- requests, transcripts and host messages

py::Result<std::string> session_record_request(harness::Session& session, std::string_view body_json,
                                               std::string_view format);
py::Result<std::string> session_record_rendered_request(harness::Session& session, std::string_view body_json,
                                                        std::string_view format, std::string_view messages_json);
py::Result<py::BytesOut> session_replay(const harness::Session& session, std::string_view request);
py::Result<std::string> session_record_host_message(harness::Session& session, std::string_view text,
                                                    std::string_view parent);
py::Result<std::string> session_record_host_envelope(harness::Session& session, std::string_view message_json,
                                                     std::string_view parent);
py::Result<std::string> session_record_intervention(harness::Session& session, std::string_view text,
                                                    std::string_view parent);
py::Result<py::None> session_record_messages(harness::Session& session, std::string_view messages_json);

}  // namespace vorn::py_modules
