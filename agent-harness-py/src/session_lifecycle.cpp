// harness.Session: creation and restore, the accessors of the run, the writer
// check and the turn's budgets.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "agent-harness-py/src/json_arguments.hpp"
#include "agent-harness-py/src/session_members.hpp"
#include "agent-harness/src/session_config.hpp"
#include "platform/python/exception.hpp"

namespace vorn::py_modules {

using py::Result;
using py::ValueError;

Result<harness::Session> session_new(py::Omittable<std::string_view> config_json,
                                     std::optional<std::string_view> directory) {
  auto config = harness::parse_session_config(config_json.value.value_or("{}"));
  if (!config) return py::raise_as<ValueError>(config.error());
  std::expected<harness::Session, harness::HarnessError> session = [&] {
    if (!directory) return harness::Session::in_memory(std::move(*config));
    auto store = harness::open_store_directory(std::string(*directory), config->max_record_bytes);
    if (!store) return std::expected<harness::Session, harness::HarnessError>(std::unexpected(store.error()));
    return harness::Session::create(std::move(*store), std::move(*config));
  }();
  if (!session) return py::raise_as<ValueError>(session.error());
  return std::move(*session);
}

namespace {

Result<py::Ref> restored(std::expected<harness::Session, harness::HarnessError> session) {
  if (!session) return py::raise_as<ValueError>(session.error());
  return session_object(std::move(*session));
}

}  // namespace

// The head is read from its text before the store is touched: a bad one opens nothing.
Result<py::Ref> session_restore(std::string_view directory, frame::Cid head, std::string_view authority) {
  return restored(harness::Session::restore(std::string(directory), head, authority));
}

Result<py::Ref> session_restore_with_config(std::string_view directory, frame::Cid head,
                                            std::string_view config_json) {
  auto config = harness::parse_session_config(config_json);
  if (!config) return py::raise_as<ValueError>(config.error());
  return restored(harness::Session::restore_with_config(std::string(directory), head, *config));
}

std::string session_run_id(const harness::Session& session) { return frame::cid_text(session.run()); }

std::string session_head(const harness::Session& session) { return frame::cid_text(session.head()); }

std::optional<std::string> session_checkpoint_path(const harness::Session& session) {
  return session.checkpoint_path();
}

std::string session_config(const harness::Session& session) {
  return harness::session_config_json_text(session.config());
}

// Ascending CID order.
std::vector<std::string> session_pending_replies(const harness::Session& session) {
  std::vector<std::string> texts;
  for (const frame::Cid& reply : session.facts().unadjudicated_replies.sorted())
    texts.push_back(frame::cid_text(reply));
  return texts;
}

Result<std::string> session_restored_messages(const harness::Session& session) {
  return messages_text(session.restored_messages());
}

// The newest message of the model's current context: what the turn began
// with, then what was put before the model since.
std::optional<std::string> session_last_message(const harness::Session& session) {
  const auto& context = session.facts().context_events;
  if (context.empty()) return std::nullopt;
  return frame::cid_text(context.back());
}

// A session that has lost its writer, or whose run moved on under it, must
// not be used for host side effects again: the failed check latches it just
// as a failed append would.
Result<py::None> session_ensure_writer(harness::Session& session) {
  return step_result(harness::ensure_writer_before_effects(session));
}

py::None session_start_turn(harness::Session& session) {
  session.start_turn();
  return {};
}

// Work the host did outside the session; the next navigation step compares
// the sum with the turn's limit, so charging never fails by itself.
py::None session_account_navigation_elapsed(harness::Session& session, std::uint64_t milliseconds) {
  session.account_navigation_elapsed(milliseconds);
  return {};
}

}  // namespace vorn::py_modules
