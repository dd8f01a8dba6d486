// Transcripts, host messages and interventions, and the messages of
// journalled occurrences given back.

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/message_rules.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/session.hpp"

namespace vorn::harness {

// The messages are projected into entries, and their events are journalled as one Transcript in
// message order. A projection failure journals nothing.
std::expected<void, HarnessError> Session::record_messages(std::span<const json::Value> messages) {
  auto entries = project_messages(messages);
  if (!entries) return std::unexpected(std::move(entries.error()));
  journal::Transcript transcript;
  transcript.entries.reserve(entries->size());
  for (const Entry& entry : *entries) transcript.entries.push_back(entry.event);
  return append(std::move(transcript));
}

// Refused while a tool batch is open, and only for user or tool roles. The message is stored as
// compact JSON, admitted as a depth-1 harness intervention under parent, and added to
// context_events but not to transcript_events. The next start_turn therefore drops it from the
// context.
std::expected<Cid, HarnessError> Session::record_host_envelope(const json::Value& message, const Cid& parent) {
  if (auto closed = ensure_no_open_tool_batch(); !closed) return std::unexpected(std::move(closed.error()));
  const std::string role = message_role(message);
  if (role != "user" && role != "tool")
    return std::unexpected(HarnessError::integrity("host envelope must be a user or tool message"));
  const std::string bytes = compact_json(message);
  auto admitted = admit_event(frame::Origin::harness, frame::EventKind::intervention(), byte_view(bytes),
                              CidSet{parent}, {}, 1);
  if (!admitted) return std::unexpected(std::move(admitted.error()));
  if (auto appended = append(journal::Intervention{admitted->cid}); !appended)
    return std::unexpected(std::move(appended.error()));
  facts_.context_events.push_back(admitted->cid);
  return admitted->cid;
}

// Wraps the text as a user message and goes through the same checks as any host envelope.
std::expected<Cid, HarnessError> Session::record_host_message(std::string_view text, const Cid& parent) {
  json::Object message;
  message.insert_or_assign("role", json::Value("user"));
  message.insert_or_assign("content", json::Value(text));
  return record_host_envelope(json::Value(std::move(message)), parent);
}

// Unlike a host envelope, the raw bytes get no open-batch or role check and are not added to the
// context.
std::expected<Cid, HarnessError> Session::record_intervention(std::span<const std::uint8_t> text, const Cid& parent) {
  auto admitted = admit_event(frame::Origin::harness, frame::EventKind::intervention(), text, CidSet{parent}, {}, 1);
  if (!admitted) return std::unexpected(std::move(admitted.error()));
  if (auto appended = append(journal::Intervention{admitted->cid}); !appended)
    return std::unexpected(std::move(appended.error()));
  return admitted->cid;
}

// Fails with the latch error after a failed append. Otherwise it loads the messages of the
// transcript events in order.
std::expected<std::vector<json::Value>, HarnessError> Session::restored_messages() const {
  if (append_failed_) return std::unexpected(latch_error());
  return load_event_messages(facts_.transcript_events, facts_.events, store_, "restored message is not admitted");
}

}  // namespace vorn::harness
