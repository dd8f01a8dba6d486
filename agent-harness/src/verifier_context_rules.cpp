/*
 * Verifies the projection, request and transcript records, each of which sets which events make up
 * the model's context. A projection is accepted only if each entry names an admitted event with
 * that event's own material and the projection renders. It then replaces context_events and
 * becomes a projection that later requests may name. A request must name such a projection, keep
 * the provider format of the session, and pass the binding and replay checks. A transcript sets
 * context and transcript events to its own list once each event's payload is a sendable message.
 */
#include "agent-harness/src/verifier_context_rules.hpp"

#include <string_view>

#include "agent-harness/src/composition_checks.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/record_memo.hpp"
#include "agent-harness/src/request_replay.hpp"
#include "platform/json/reader.hpp"

namespace vorn::harness {
namespace {

using Result = std::expected<void, HarnessError>;

// A transcript holds chat messages (with a role) or the typed items of the
// Responses dialect; anything else could not be sent back to a model.
bool is_transcript_message(const json::Value& payload) {
  if (!payload.is_object()) return false;
  const json::Object& members = payload.as_object();
  // Any string role is enough here; its value is not checked.
  if (const json::Value* role = members.find("role"); role && role->is_string()) return true;
  const json::Value* type = members.find("type");
  if (!type || !type->is_string()) return false;
  const std::string_view word = type->as_string();
  // Without a role, only these four item types pass.
  return word == "message" || word == "reasoning" || word == "function_call" || word == "function_call_output";
}

}  // namespace

Result verify_projection(VerifierContext& context, const journal::Projection& record) {
  // Loading goes through the memo, and the result is dereferenced twice to reach the Projection.
  auto loaded = load_projection(context.store, context.memo, record.projection);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Projection& projection = **loaded;
  const JournalFacts& facts = context.facts;
  for (const Entry& entry : projection.entries) {
    const auto event = facts.events.find(entry.event);
    if (event == facts.events.end()) return std::unexpected(HarnessError::integrity("projection names unadmitted event"));
    // The entry's source must be the same payload CID the admitted event carries, so an entry
    // cannot attach other bytes to an admitted event.
    if (event->second.payload.payload != entry.source)
      return std::unexpected(HarnessError::integrity("projection substituted an event's material"));
  }
  // A projection no request could be made from never enters the journal.
  if (auto rendered = render_projection(context.store, context.memo, record.projection, projection); !rendered)
    return std::unexpected(std::move(rendered.error()));

  JournalFacts& changed = context.accepted;
  // The context is replaced in entry order, not merged with the previous one.
  changed.context_events.clear();
  changed.context_events.reserve(projection.entries.size());
  for (const Entry& entry : projection.entries) changed.context_events.push_back(entry.event);
  changed.projections.insert(record.projection);
  return {};
}

Result verify_request(VerifierContext& context, const journal::Request& record) {
  const JournalFacts& facts = context.facts;
  if (auto closed = ensure_no_open_tool_batch(facts); !closed) return closed;
  auto loaded = load_request_record(context.store, context.memo, record.request);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const RequestRecord* request = loaded->get();
  // Once a provider format is set, a request must use it or the composition format; composition
  // requests never set the format.
  if (facts.provider_format && request->format != *facts.provider_format && request->format != kCompositionFormat)
    return std::unexpected(HarnessError::access("provider format changed within the session"));
  // The projection must have been accepted earlier by verify_projection or by an accepted
  // composition.
  if (!facts.projections.contains(request->projection))
    return std::unexpected(HarnessError::integrity("request names an unrecorded projection"));
  if (auto bound = check_request_binding(context, *request); !bound) return bound;
  if (auto replayed = check_request_replay(context.store, *request, &context.memo); !replayed)
    return std::unexpected(std::move(replayed.error()));

  JournalFacts& changed = context.accepted;
  changed.last_request = record.request;
  // A request made without the decision ends its authority.
  if (!request->composition) changed.accepted_decision.reset();
  changed.requests.insert(record.request);
  // The format of the first non-composition request is recorded and binds every later request.
  if (request->format != kCompositionFormat) changed.provider_format = request->format;
  return {};
}

Result verify_transcript(VerifierContext& context, const journal::Transcript& record) {
  const JournalFacts& facts = context.facts;
  if (auto closed = ensure_no_open_tool_batch(facts); !closed) return closed;
  // An empty list passes the loop and clears both context and transcript events below.
  for (const Cid& entry : record.entries) {
    const auto event = facts.events.find(entry);
    if (event == facts.events.end()) return std::unexpected(HarnessError::integrity("transcript event is absent"));
    auto bytes = context.store.read_source_verified(event->second.payload.payload);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto payload = json::parse(*bytes);
    if (!payload) return std::unexpected(json_error_to_integrity(payload.error()));
    // A payload that parses as JSON but is not a chat message or a known item is refused.
    if (!is_transcript_message(*payload))
      return std::unexpected(HarnessError::integrity("transcript message has no admitted role or item type"));
  }
  JournalFacts& changed = context.accepted;
  // The same ordered list becomes both the context and the transcript.
  changed.context_events = record.entries;
  changed.transcript_events = record.entries;
  return {};
}

}  // namespace vorn::harness
