// Recording requests: projecting messages onto journal occurrences, storing
// the projection and the rendered body, and journalling both.

#include <algorithm>
#include <deque>
#include <map>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/composition_checks.hpp"
#include "agent-harness/src/message_rules.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/session.hpp"

namespace vorn::harness {
namespace {

// Links a provider format name to the renderer for its messages and to the body key they came
// from.
struct RendererChoice {
  std::string_view format;
  std::string_view renderer;
  std::string_view key;
};
// The formats record_rendered_request accepts; a format missing from this list is refused. Only
// "responses" keeps its messages under "input".
constexpr RendererChoice kRenderedFormats[] = {
    {"openai", kOpenAiMessagesRenderer, "messages"},
    {"anthropic", kAnthropicMessagesRenderer, "messages"},
    {"responses", kResponsesMessagesRenderer, "input"},
};

// Kind and origin of a message recorded as a new occurrence.
struct OccurrenceShape {
  frame::EventKind kind;
  frame::Origin origin;
};

// The checks run in order, so a retrieval link beats every role. For example, a "tool" message
// whose output text matches a retrieval receipt becomes a harness intervention, not a tool
// observation. A "user" role, or any role not named here, falls through to an operator
// observation.
OccurrenceShape occurrence_shape(const std::string& role, bool retrieval_linked, bool has_tool_texts) {
  using frame::EventKind;
  using frame::Origin;
  if (retrieval_linked) return {EventKind::intervention(), Origin::harness};
  if (has_tool_texts || role == "tool") return {EventKind::observation(), Origin::tool};
  if (role == "system" || role == "developer") return {EventKind::intervention(), Origin::harness};
  if (role == "assistant") return {EventKind::observation(), Origin::model};
  return {EventKind::observation(), Origin::operator_};
}

}  // namespace

namespace {

// The entries a request is made of. While an accepted composition governs,
// they are its own, and the messages must be exactly what it shows the
// model: nothing new is journalled. Otherwise the messages are projected.
std::expected<std::vector<Entry>, HarnessError> request_entries(Session& session,
                                                                std::span<const json::Value> messages) {
  // With no accepted composition in force, the messages are projected and may add new occurrences.
  const Decision* governing = accepted_composition_view(session.facts());
  if (!governing) return session.project_messages(messages);
  if (!governing->after) return std::unexpected(HarnessError::integrity("accepted view absent"));
  auto admitted = admit_composition(session.journal_view(), *governing->after);
  if (!admitted) return std::unexpected(std::move(admitted.error()));
  // The composition's entries are loaded from the store so that they can be compared with the
  // messages the caller sent.
  auto shown = load_projection_entries(session.store(), admitted->projection.entries);
  if (!shown) return std::unexpected(std::move(shown.error()));
  // An element-by-element comparison, so a change in order or count also counts as a difference.
  if (!std::ranges::equal(*shown, messages))
    return std::unexpected(HarnessError::proposal("request differs from accepted composition"));
  return std::move(admitted->projection.entries);
}

}  // namespace

std::expected<RequestCommit, HarnessError> Session::record_request(json::Value body, std::string_view format) {
  // Any format other than "responses" reads its messages from "messages".
  const std::string_view key = format == "responses" ? "input" : "messages";
  if (!body.is_object()) return std::unexpected(HarnessError::integrity("request must be an object"));
  json::Object& members = body.as_object();
  std::vector<json::Value> messages;
  json::Value* input = members.find(key);
  // Bare string input becomes one user message. For example, {"input":"hi"} yields
  // [{"role":"user","content":"hi"}]. An absent key, or a value that is neither a string nor an
  // array, is refused.
  if (input && input->is_string()) {
    json::Object message;
    message.insert_or_assign("role", json::Value("user"));
    message.insert_or_assign("content", std::move(*input));
    messages.emplace_back(std::move(message));
  } else if (input && input->is_array()) {
    for (json::Value& message : input->as_array()) messages.push_back(std::move(message));
  } else {
    return std::unexpected(HarnessError::integrity("request has no message input"));
  }
  // The key is removed here, and commit_request then writes it back as an empty array.
  members.erase(key);
  // Every request recorded this way uses the JSON messages renderer, whatever its format.
  return commit_request(std::move(body), format, key, std::move(messages), kJsonMessagesRenderer);
}

std::expected<RequestCommit, HarnessError> Session::record_rendered_request(json::Value body, std::string_view format,
                                                                            std::vector<json::Value> messages) {
  for (const RendererChoice& choice : kRenderedFormats)
    if (choice.format == format)
      return commit_request(std::move(body), format, choice.key, std::move(messages), choice.renderer);
  return std::unexpected(HarnessError::integrity("unsupported provider renderer"));
}

std::expected<RequestCommit, HarnessError> Session::commit_request(json::Value body, std::string_view format,
                                                                   std::string_view key,
                                                                   std::vector<json::Value> messages,
                                                                   std::string_view renderer) {
  // After a provider format is recorded in the facts, each later request must use that same
  // format. The composition format is exempt. While no format is recorded, any format passes.
  if (facts_.provider_format && format != kCompositionFormat && format != *facts_.provider_format)
    return std::unexpected(HarnessError::access("provider format changed within the session"));
  if (!body.is_object()) return std::unexpected(HarnessError::integrity("request must be an object"));
  // The template keeps the key but with an empty array: the messages are held only by the
  // projection's entries, which are put back in at render time.
  body.as_object().insert_or_assign(key, json::Value(json::Array()));

  auto entries = request_entries(*this, messages);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // The pins are checked before anything is stored or journalled.
  if (auto pinned = check_semantic_pins(facts_, *entries); !pinned) return std::unexpected(std::move(pinned.error()));

  // The steps go in order: template, projection, binding check, then the `projection` record. A
  // failed binding check returns before the append, so nothing is journalled for this request.
  auto template_cid = put_kept_source(store_, memo_, byte_view(compact_json(body)));
  if (!template_cid) return std::unexpected(std::move(template_cid.error()));
  const auto projection = std::make_shared<const Projection>(
      Projection{1, std::string(renderer), std::string(key), *template_cid, std::move(*entries)});
  auto projection_cid = put_kept_projection(store_, memo_, projection);
  if (!projection_cid) return std::unexpected(std::move(projection_cid.error()));
  auto binding = check_request_against_composition(journal_view(), *projection_cid);
  if (!binding) return std::unexpected(std::move(binding.error()));
  if (auto appended = append(journal::Projection{*projection_cid}); !appended)
    return std::unexpected(std::move(appended.error()));

  // The projection rule rendered it a moment ago.
  auto rendered = render_projection(store_, memo_, *projection_cid, *projection);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  auto commitment = put_kept_source(store_, memo_, byte_view(**rendered));
  if (!commitment) return std::unexpected(std::move(commitment.error()));
  auto request = std::make_shared<const RequestRecord>(
      RequestRecord{*binding, *projection_cid, *commitment, std::string(format)});
  auto request_cid = put_kept_request(store_, memo_, std::move(request));
  if (!request_cid) return std::unexpected(std::move(request_cid.error()));
  if (auto appended = append(journal::Request{*request_cid}); !appended)
    return std::unexpected(std::move(appended.error()));
  return RequestCommit{**rendered, *request_cid, *projection_cid, *binding};
}

std::expected<std::vector<Entry>, HarnessError> Session::project_messages(std::span<const json::Value> messages) {
  // Projection is refused while a tool batch is still open.
  if (auto closed = ensure_no_open_tool_batch(); !closed) return std::unexpected(std::move(closed.error()));

  // Occurrences to reuse, by payload, first in first out: the context, then the transcript.
  std::map<Cid, std::deque<Cid>> pool;
  CidSet walked;
  for (const std::vector<Cid>* list : {&facts_.context_events, &facts_.transcript_events})
    for (const Cid& event : *list) {
      if (!walked.insert(event).second) continue;
      const auto found = facts_.events.find(event);
      if (found != facts_.events.end()) pool[found->second.payload.payload].push_back(event);
    }

  std::vector<Entry> entries;
  entries.reserve(messages.size());
  for (const json::Value& message : messages) {
    const std::string bytes = compact_json(message);
    // A message is reused only when its compact bytes match exactly. For example, two identical
    // "hi" messages against one earlier occurrence: the first reuses it, and the second admits a
    // new event.
    const Cid content = frame::cid_for_raw_bytes(byte_view(bytes));
    std::string role = message_role(message);
    Cid event;
    if (auto reusable = pool.find(content); reusable != pool.end() && !reusable->second.empty()) {
      event = reusable->second.front();
      reusable->second.pop_front();
    } else {
      const auto tool_texts = tool_output_text(message);
      CidSet links;
      // Each tool output text found among the retrieval receipts brings in that receipt's events
      // as links.
      for (std::string_view text : tool_texts)
        if (auto listed = facts_.retrieval_receipts.find(text); listed != facts_.retrieval_receipts.end())
          links.insert(listed->second.begin(), listed->second.end());
      const OccurrenceShape shape = occurrence_shape(role, !links.empty(), !tool_texts.empty());
      // A new event's parents are its links and the previous entry's event, whether reused or new.
      // Model and tool messages also take the current reply as a parent.
      CidSet parents = links;
      if (!entries.empty()) parents.insert(entries.back().event);
      if (facts_.current_reply && (shape.origin == frame::Origin::model || shape.origin == frame::Origin::tool))
        parents.insert(*facts_.current_reply);
      const bool intervention = shape.kind.tag == frame::EventKind::Tag::intervention;
      auto admitted = admit_event(shape.origin, shape.kind, byte_view(bytes), std::move(parents), {},
                                  intervention ? 1 : 0);
      if (!admitted) return std::unexpected(std::move(admitted.error()));
      // The journal record follows the kind: interventions and observations are recorded
      // differently.
      JournalRecord record = intervention ? JournalRecord(journal::Intervention{admitted->cid})
                                          : JournalRecord(journal::Observation{admitted->cid});
      if (auto appended = append(std::move(record)); !appended) return std::unexpected(std::move(appended.error()));
      event = admitted->cid;
    }
    // The span covers the whole compact encoding of the message.
    entries.push_back(Entry{event, content, std::move(role), frame::Span{0, bytes.size()}});
  }

  // The context becomes exactly this request's events, so the next projection reuses from them
  // first.
  facts_.context_events.clear();
  for (const Entry& entry : entries) facts_.context_events.push_back(entry.event);
  return entries;
}

}  // namespace vorn::harness
