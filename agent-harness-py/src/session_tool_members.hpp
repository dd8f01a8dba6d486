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

#include "agent-harness/src/session.hpp"
#include "platform/python/convert.hpp"
#include "platform/python/error.hpp"

namespace vorn::py_modules {

// ----- tool batches (session_tool_batches.cpp)

py::Result<std::vector<std::string>> session_begin_tool_batch(harness::Session& session, std::string_view reply,
                                                              std::string_view calls_json,
                                                              std::string_view messages_json);
py::Result<py::None> session_start_tool_call(harness::Session& session, std::string_view invocation);
py::Result<std::string> session_record_tool_return(harness::Session& session, std::string_view invocation,
                                                   py::Bytes bytes, py::Omittable<std::string_view> kind,
                                                   py::Omittable<std::string_view> retained_sources_json);
py::Result<py::None> session_record_tool_sources(harness::Session& session, std::string_view invocation,
                                                 std::string_view sources_json);
py::Result<py::None> session_record_tool_delivery(harness::Session& session, std::string_view invocation,
                                                  std::string_view message_json);
py::Result<py::None> session_resolve_tool_call(harness::Session& session, std::string_view invocation,
                                               std::string_view message_json);
py::Result<std::string> session_interrupt_tool_batch(harness::Session& session, std::string_view reason);
py::Result<std::string> session_retain_tool_output(harness::Session& session, std::string_view name,
                                                   py::Bytes bytes);

// ----- catalog, projection, re-read, navigation and adjudication (session_navigation.cpp)

py::Result<std::string> session_catalog(harness::Session& session, std::string_view messages_json,
                                        std::uint64_t max_bytes);
py::Result<std::string> session_project(harness::Session& session, std::string_view messages_json,
                                        std::uint64_t max_bytes);
py::Result<std::string> session_project_selection(harness::Session& session, std::string_view messages_json,
                                                  std::vector<std::string> selected_cids, std::uint64_t max_bytes);
py::Result<std::string> session_re_read(harness::Session& session, std::string_view cid, std::uint64_t offset,
                                        std::uint64_t max_bytes);
py::Result<std::string> session_record_navigation_request(harness::Session& session, std::string_view catalog_json,
                                                          std::string_view prompt);
py::Result<std::string> session_record_adjudication_request(harness::Session& session, std::string_view reply,
                                                            std::string_view prompt);
// The replies to and failures of these requests are members of their own
// (session_turns.cpp): one rule serves both kinds of request.

}  // namespace vorn::py_modules
