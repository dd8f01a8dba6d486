#pragma once
// The members of harness.Session for tool batches, and for fitting a
// conversation into a byte budget and navigating what it leaves out. The
// conventions of session_members.hpp hold: arguments are converted first, so
// a bad one journals nothing and leaves the failure latch alone; every
// failure of the work is a ValueError with the failure's display text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent-harness-py/src/json_arguments.hpp"
#include "agent-harness/src/session.hpp"
#include "platform/python/convert.hpp"
#include "platform/python/error.hpp"

namespace vorn::py_modules {

// ----- tool batches (session_tool_batches.cpp)

py::Result<std::vector<std::string>> session_begin_tool_batch(harness::Session& session, frame::Cid reply,
                                                              JsonList<json::Value> calls,
                                                              JsonList<json::Value> messages);
py::Result<py::None> session_start_tool_call(harness::Session& session, frame::Cid invocation);
// The retained sources, then the kind and its rules, come before the
// invocation is read.
py::Result<std::string> session_record_tool_return(harness::Session& session, py::Later<frame::Cid> invocation,
                                                   py::Bytes bytes, py::Omittable<std::string_view> kind,
                                                   py::Omittable<JsonList<frame::Cid>> retained_sources);
py::Result<py::None> session_record_tool_sources(harness::Session& session, frame::Cid invocation,
                                                 JsonList<frame::Cid> sources);
py::Result<py::None> session_record_tool_delivery(harness::Session& session, frame::Cid invocation,
                                                  json::Value message);
py::Result<py::None> session_resolve_tool_call(harness::Session& session, frame::Cid invocation,
                                               json::Value message);
py::Result<std::string> session_interrupt_tool_batch(harness::Session& session, std::string_view reason);
py::Result<std::string> session_retain_tool_output(harness::Session& session, std::string_view name,
                                                   py::Bytes bytes);

// ----- catalog, projection, re-read, navigation and adjudication (session_navigation.cpp)

py::Result<std::string> session_catalog(harness::Session& session, JsonList<json::Value> messages,
                                        std::uint64_t max_bytes);
py::Result<std::string> session_project(harness::Session& session, JsonList<json::Value> messages,
                                        std::uint64_t max_bytes);
py::Result<std::string> session_project_selection(harness::Session& session, JsonList<json::Value> messages,
                                                  std::vector<std::string> selected_cids, std::uint64_t max_bytes);
py::Result<std::string> session_re_read(harness::Session& session, std::string_view cid, std::uint64_t offset,
                                        std::uint64_t max_bytes);
py::Result<std::string> session_record_navigation_request(harness::Session& session, json::Value catalog,
                                                          std::string_view prompt);
py::Result<std::string> session_record_adjudication_request(harness::Session& session, frame::Cid reply,
                                                            std::string_view prompt);
// The replies to and failures of these requests are members of their own
// (session_turns.cpp): one rule serves both kinds of request.

}  // namespace vorn::py_modules
