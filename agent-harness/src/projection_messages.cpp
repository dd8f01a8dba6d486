// The messages that projection entries and journalled events carry, and the
// request body a projection renders to.

#include "agent-harness/src/projection_messages.hpp"

#include "agent-harness/src/message_rules.hpp"
#include "agent-harness/src/provider_messages.hpp"
#include "agent-harness/src/record_memo.hpp"
#include "agent-harness/src/record_predicates.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace vorn::harness {
namespace {

// Parses the bytes as one JSON value. A reader error is turned into Integrity by
// json_error_to_integrity, so each parse failure in this file keeps the reader's text but has a
// single error kind.
std::expected<json::Value, HarnessError> parse_message_bytes(std::string_view bytes) {
  auto value = json::parse(bytes);
  if (!value) return std::unexpected(json_error_to_integrity(value.error()));
  return std::move(*value);
}

// The messages of entries: each entry's source read and verified, then
// either the whole of it parsed, or its span parsed and its role checked.
enum class EntryBytes { whole, selected };

// One loop serves both loaders. The first failing entry ends it, so the caller gets either every
// message in entry order or one error, never a partial vector. The memo goes straight to
// read_source_verified, and load_projection_entries passes none.
std::expected<std::vector<json::Value>, HarnessError> load_entry_messages(const FrameStore& store,
                                                                          std::span<const Entry> entries,
                                                                          EntryBytes which, RecordMemo* memo) {
  std::vector<json::Value> messages;
  messages.reserve(entries.size());
  for (const Entry& entry : entries) {
    auto bytes = read_source_verified(store, memo, entry.source);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::string_view selected = **bytes;
    if (which == EntryBytes::selected) {
      // Testing start > end first keeps the subtraction below from wrapping. For example, span
      // 4..2 on a ten-byte source is refused here instead of becoming a huge length. A span of
      // 0..size, the whole source, is allowed.
      if (entry.span.start > entry.span.end || entry.span.end > selected.size())
        return std::unexpected(HarnessError::integrity("selected span is absent"));
      // substr keeps a view into the bytes just read, which stay alive for the rest of this
      // iteration, through the parse.
      selected = selected.substr(entry.span.start, entry.span.end - entry.span.start);
    }
    auto message = parse_message_bytes(selected);
    if (!message) return std::unexpected(std::move(message.error()));
    // The role is checked only for selected spans, against the role recorded in the entry.
    // Whole-source loading accepts a message of any role.
    if (which == EntryBytes::selected && message_role(*message) != entry.role)
      return std::unexpected(HarnessError::integrity("recorded role differs from selected material"));
    messages.push_back(std::move(*message));
  }
  return messages;
}

}  // namespace

// Every request body goes through this one writer, so any change to its output changes the bytes
// of every rendered projection.
std::string compact_json(const json::Value& value) { return json::json_value_to_text(value); }

std::expected<std::vector<json::Value>, HarnessError> load_projection_entries(const FrameStore& store,
                                                                              std::span<const Entry> entries) {
  return load_entry_messages(store, entries, EntryBytes::whole, nullptr);
}

std::expected<std::vector<json::Value>, HarnessError> check_selected_roles(const FrameStore& store,
                                                                           std::span<const Entry> entries,
                                                                           RecordMemo* memo) {
  return load_entry_messages(store, entries, EntryBytes::selected, memo);
}

// Unlike entry loading, this reads through the store with no memo and parses the whole payload
// with no span or role check. The `absent` text comes from the caller, so each caller can name its
// own missing event.
std::expected<std::vector<json::Value>, HarnessError> load_event_messages(std::span<const Cid> occurrences,
                                                                          const EventIndex& events,
                                                                          const FrameStore& store,
                                                                          std::string_view absent) {
  std::vector<json::Value> messages;
  messages.reserve(occurrences.size());
  for (const Cid& occurrence : occurrences) {
    const auto event = events.find(occurrence);
    if (event == events.end()) return std::unexpected(HarnessError::integrity(std::string(absent)));
    auto bytes = store.read_source_verified(event->second.payload.payload);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto message = json::parse(*bytes);
    if (!message) return std::unexpected(json_error_to_integrity(message.error()));
    messages.push_back(std::move(*message));
  }
  return messages;
}

std::expected<std::vector<json::Value>, HarnessError> load_batch_transcript(
    std::span<const Cid> occurrences, const EventIndex& events, const FrameStore& store) {
  return load_event_messages(occurrences, events, store, "batch transcript event is absent");
}

std::expected<std::string, HarnessError> render_projection(const Projection& projection, const FrameStore& store,
                                                           RecordMemo* memo) {
  // The renderers accepted here match the branches below, except the JSON messages renderer, which
  // has no branch and places the checked messages unchanged.
  const std::string_view renderer = projection.renderer;
  const bool known_renderer = renderer == kJsonMessagesRenderer || renderer == kOpenAiMessagesRenderer ||
                              renderer == kAnthropicMessagesRenderer || renderer == kResponsesMessagesRenderer;
  const bool known_field = projection.field == "messages" || projection.field == "input";
  // Decided before the store is touched: an unknown projection costs no read.
  if (projection.schema != 1 || !known_renderer || !known_field)
    return std::unexpected(HarnessError::integrity("unsupported projection renderer or schema"));

  // The template must be a JSON object whose `field` member is an empty array. The rendered
  // messages replace that array, so a template with prefilled messages is refused, not merged.
  auto template_bytes = read_source_verified(store, memo, projection.template_);
  if (!template_bytes) return std::unexpected(std::move(template_bytes.error()));
  auto body = parse_message_bytes(**template_bytes);
  if (!body) return std::unexpected(std::move(body.error()));
  if (!body->is_object()) return std::unexpected(HarnessError::integrity("request template is not an object"));
  json::Object& members = body->as_object();
  const json::Value* slot = members.find(projection.field);
  if (!slot || !slot->is_array() || !slot->as_array().empty())
    return std::unexpected(HarnessError::integrity("request template must contain an empty message array"));
  // Entries are read only after the template passes, so a bad template fails without reading any
  // entry.
  auto messages = check_selected_roles(store, projection.entries, memo);
  if (!messages) return std::unexpected(std::move(messages.error()));

  // placed holds dialect messages built by a renderer. For OpenAI chat, messages is replaced in
  // place and placed stays empty. Anthropic and Responses fill placed and clear messages, so only
  // one of the two vectors is non-empty at the loop below.
  json::Array placed;
  if (renderer == kOpenAiMessagesRenderer) {
    if (projection.field != "messages")
      return std::unexpected(HarnessError::integrity("OpenAI chat rendering requires messages"));
    auto rendered = render_openai_chat(*messages);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    *messages = std::move(*rendered);
  } else if (renderer == kAnthropicMessagesRenderer) {
    if (projection.field != "messages")
      return std::unexpected(HarnessError::integrity("Anthropic rendering requires messages"));
    // render_anthropic reads only string contents, so non-string content would silently become
    // empty text; it is refused here instead.
    if (has_structured_content(*messages))
      return std::unexpected(HarnessError::integrity(
          "Anthropic source rendering requires canonical text messages; use the native request path for structured "
          "content"));
    auto rendered = render_anthropic(*messages);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    // The template's own "system" member never survives. It is replaced by the joined system text
    // when there is one and removed otherwise.
    if (rendered->system)
      members.insert_or_assign("system", json::Value(std::move(*rendered->system)));
    else
      members.erase("system");
    placed = std::move(rendered->messages);
    messages->clear();
  } else if (renderer == kResponsesMessagesRenderer) {
    if (projection.field != "input")
      return std::unexpected(HarnessError::integrity("Responses rendering requires input"));
    // render_responses cannot fail, so there is no error to forward.
    ResponsesInput rendered = render_responses(*messages);
    // As with Anthropic's system member, any "instructions" already in the template is overwritten
    // or removed.
    if (rendered.instructions)
      members.insert_or_assign("instructions", json::Value(std::move(*rendered.instructions)));
    else
      members.erase("instructions");
    placed = std::move(rendered.input);
    messages->clear();
  }
  // Only one of placed and messages has elements here, so the field ends up holding exactly one
  // renderer's output.
  placed.reserve(placed.size() + messages->size());
  for (json::Value& message : *messages) placed.push_back(std::move(message));
  members.insert_or_assign(projection.field, json::Value(std::move(placed)));
  // The whole template is written, including members this code never touched.
  return compact_json(*body);
}

}  // namespace vorn::harness
