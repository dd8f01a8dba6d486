/*
 * Checks each step of a tool batch against the run's journal facts: calls are normalized and
 * compared with the assistant envelope, returns and attached sources are traced back to this
 * batch's admitted tool outputs, deliveries are held to slot order and to the pinned wire shape,
 * and slots that cannot finish get a recovery notice. The provider format in JournalFacts picks
 * one of three wire shapes, and the same shape rules feed check_delivery_order and
 * tool_recovery_notice. Every check reads its inputs without changing them and returns an
 * Integrity error at the first rule broken.
 */
#include "agent-harness/src/tool_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "agent-harness/src/message_rules.hpp"
#include "agent-harness/src/record_predicates.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::harness {
namespace {

using frame::Origin;
using Tag = frame::EventKind::Tag;

// The three tool message layouts; "openai" and "anthropic" share the chat layout.
enum class WireFormat { chat, ollama, responses };

// An absent or unknown provider format gives nullopt, which callers report as "unsupported tool
// wire format" or treat as unshaped.
std::optional<WireFormat> wire_format(const JournalFacts& facts) {
  if (!facts.provider_format) return std::nullopt;
  const std::string_view format = *facts.provider_format;
  if (format == "openai" || format == "anthropic") return WireFormat::chat;
  if (format == "ollama") return WireFormat::ollama;
  if (format == "responses") return WireFormat::responses;
  return std::nullopt;
}

// A missing or non-string id yields the empty view, so the duplicate-id check below can find it at
// the front after sorting.
std::string_view call_id(const json::Value& call) {
  const json::Value* id = object_member(call, "id");
  return id && id->is_string() ? id->as_string() : std::string_view();
}

// A slot counts as re_read only when its call's "function" object has "name" equal to "re_read".
bool calls_re_read(const ToolSlot& slot) {
  const json::Value* function = object_member(slot.call, "function");
  return function && member_is(*function, "name", "re_read");
}

HarnessError integrity(std::string_view text) { return HarnessError::integrity(std::string(text)); }

// Normalizes calls in order through parse_tool_call; the first failure stops the loop and its
// error is passed on unchanged.
std::expected<std::vector<json::Value>, HarnessError> parse_calls(std::span<const json::Value> calls) {
  std::vector<json::Value> parsed;
  parsed.reserve(calls.size());
  for (const json::Value& call : calls) {
    auto normalized = parse_tool_call(call);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    parsed.push_back(std::move(*normalized));
  }
  return parsed;
}

// The calls the assistant envelope of the batch's messages carries.
std::expected<std::vector<json::Value>, HarnessError> envelope_calls(WireFormat format,
                                                                     std::span<const json::Value> messages) {
  // In the responses format the calls are separate items, not a member of one assistant message.
  // For example, [user, call A, call B] has its last user message at 0, so items 1 and 2 are
  // collected; with no user message or tool output, the whole span is scanned.
  if (format == WireFormat::responses) {
    // The items after the last user message or tool output.
    const std::optional<std::size_t> last = last_user_or_tool_output(messages);
    return collect_tool_calls(messages.subspan(last ? *last + 1 : 0));
  }
  // Chat and ollama need the last message to be an assistant message whose "tool_calls" is an
  // array, and each entry is normalized like the batch calls.
  if (messages.empty()) return std::unexpected(integrity("batch assistant envelope is absent"));
  const json::Value& last = messages.back();
  if (!member_is(last, "role", "assistant")) return std::unexpected(integrity("batch must end at its assistant tool calls"));
  const json::Value* tool_calls = object_member(last, "tool_calls");
  if (!tool_calls || !tool_calls->is_array()) return std::unexpected(integrity("batch assistant calls are absent"));
  const json::Array& listed = tool_calls->as_array();
  return parse_calls(std::span<const json::Value>(listed.begin(), listed.size()));
}

// A JSON object with exactly these members, each a string equal to its
// expected text (any string where none is expected).
struct ExpectedMember {
  std::string_view key;
  // nullopt accepts any string value for this key.
  std::optional<std::string_view> text;
};
// The size test refuses extra members, and each lookup refuses missing or non-string ones. For
// example, {"content":"x","role":"tool","tool_call_id":"c1"} matches the chat shape for id "c1",
// but adding a "name" member fails on size.
bool has_exactly(const json::Value& message, std::initializer_list<ExpectedMember> members) {
  if (!message.is_object() || message.as_object().size() != members.size()) return false;
  for (const ExpectedMember& expected : members) {
    const json::Value* found = message.as_object().find(expected.key);
    if (!found || !found->is_string()) return false;
    if (expected.text && found->as_string() != *expected.text) return false;
  }
  return true;
}

bool is_tool_observation(const frame::EventNode& event) {
  return event.payload.origin == Origin::tool && event.payload.kind.tag == Tag::observation;
}

}  // namespace

// The kind follows return_kind_of, and the native result is kept beside it in `execution`.
ToolReturnInput ToolReturnInput::native(ExecutionResult result, std::vector<Cid> sources) {
  return {return_kind_of(result), result, std::move(sources)};
}

ToolReturnKind return_kind_of(ExecutionResult result) {
  return result == ExecutionResult::failed || result == ExecutionResult::timed_out ? ToolReturnKind::failed
                                                                                    : ToolReturnKind::observed;
}

std::expected<void, HarnessError> check_tool_batch_shape(const JournalFacts& facts, std::span<const json::Value> calls,
                                                         std::span<const json::Value> messages) {
  if (!facts.provider_format) return std::unexpected(integrity("tool batch has no recorded provider format"));
  auto parsed = parse_calls(calls);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Stored calls must already be in normalized form, element for element. Refusing an empty batch
  // also keeps ids.front() below in range.
  if (calls.empty() || !std::equal(calls.begin(), calls.end(), parsed->begin()))
    return std::unexpected(integrity("tool calls are not in the normalized admission shape"));

  const std::optional<WireFormat> format = wire_format(facts);
  // Ollama messages carry no ids, so only the other formats check them. Sorted ids ["", "a", "b"]
  // fail because the front is empty, and ["a", "a"] fails on adjacent_find.
  if (format != WireFormat::ollama) {
    std::vector<std::string_view> ids;
    for (const json::Value& call : calls) ids.push_back(call_id(call));
    std::sort(ids.begin(), ids.end());
    if (ids.front().empty() || std::adjacent_find(ids.begin(), ids.end()) != ids.end())
      return std::unexpected(integrity("tool correlation IDs must be nonempty and unique"));
  }
  // The format is confirmed only after the id check, so a batch with an unknown format and bad ids
  // reports the id error first.
  if (!format) return std::unexpected(integrity("unsupported tool wire format"));
  auto envelope = envelope_calls(*format, messages);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  // The four-iterator form also fails when the envelope holds more or fewer calls than the batch.
  if (!std::equal(calls.begin(), calls.end(), envelope->begin(), envelope->end()))
    return std::unexpected(integrity("batch calls differ from the retained assistant envelope"));
  return {};
}

std::expected<void, HarnessError> check_retained_sources(const EventIndex& events, const ToolSlot& slot,
                                                         std::span<const Cid> sources) {
  // Duplicates show up as a smaller set. For example, [x, y, x] builds a set of 2 against a span
  // of 3.
  if (CidSet(sources.begin(), sources.end()).size() != sources.size())
    return std::unexpected(integrity("duplicate retained tool source"));
  for (const Cid& source : sources) {
    const auto event = events.find(source);
    if (event == events.end()) return std::unexpected(integrity("retained tool source is not admitted"));
    // A source must be a tool observation that names this batch's reply among its parents.
    if (!is_tool_observation(event->second) || !event->second.parents.contains(slot.reply))
      return std::unexpected(integrity("retained source is not an external output from this batch"));
  }
  return {};
}

std::expected<ReturnProvenance, HarnessError> check_tool_return_sources(const JournalFacts& facts,
                                                                        const ToolSlot& slot, std::string_view bytes,
                                                                        std::span<const Cid> sources,
                                                                        ToolReturnKind kind) {
  // Every provenance parents the invocation, and the branches below add to it.
  ReturnProvenance provenance{Origin::tool, CidSet{slot.invocation}};
  if (kind == ToolReturnKind::observed || kind == ToolReturnKind::failed) {
    if (auto retained = check_retained_sources(facts.events, slot, sources); !retained)
      return std::unexpected(std::move(retained.error()));
    // A page of the run's own journal must keep saying where it came from.
    if (calls_re_read(slot)) return std::unexpected(integrity("re_read must preserve retrieval or host provenance"));
    provenance.parents.insert(sources.begin(), sources.end());
    return provenance;
  }
  // Host and retrieval returns are produced by the harness and may not claim tool outputs.
  if (!sources.empty()) return std::unexpected(integrity("host and retrieval returns cannot claim external tool sources"));
  provenance.origin = Origin::harness;
  if (kind == ToolReturnKind::host) return provenance;

  if (!calls_re_read(slot)) return std::unexpected(integrity("retrieval return requires the re_read invocation"));
  // The bytes must be valid UTF-8 and match an admitted retrieval receipt key exactly. The
  // receipt's CIDs then become extra parents.
  auto text = text::validate_utf8(bytes);
  if (!text) return std::unexpected(utf8_error_to_integrity(text.error()));
  const auto receipt = facts.retrieval_receipts.find(*text);
  if (receipt == facts.retrieval_receipts.end())
    return std::unexpected(integrity("retrieval return has no exact admitted receipt"));
  provenance.parents.insert(receipt->second.begin(), receipt->second.end());
  return provenance;
}

std::expected<void, HarnessError> check_tool_source_attachment(const EventIndex& events, const ToolSlot& slot,
                                                               std::span<const Cid> sources) {
  const bool returned = slot.state == ToolSlotState::returned || slot.state == ToolSlotState::failed;
  const auto event = slot.returned ? events.find(*slot.returned) : events.end();
  // Attachment needs an open slot whose return is recorded, is in the index and came from a tool.
  if (!slot.open() || !returned || event == events.end() || event->second.payload.origin != Origin::tool)
    return std::unexpected(integrity("source attachment requires an undelivered external return"));
  // This refuses a source that is already attached to the slot. Repeats within the new list are
  // caught by check_retained_sources.
  for (const Cid& source : sources)
    if (std::find(slot.sources.begin(), slot.sources.end(), source) != slot.sources.end())
      return std::unexpected(integrity("duplicate retained tool source"));
  return check_retained_sources(events, slot, sources);
}

std::expected<void, HarnessError> check_delivery_order(const JournalFacts& facts, const ToolSlot& slot,
                                                       const json::Value& message) {
  if (!slot.open()) return std::unexpected(integrity("tool invocation already has a delivery"));
  // An open slot belongs to the latest batch (the check above refuses others).
  for (const Cid& earlier : latest_batch(facts)) {
    if (earlier == slot.invocation) break;
    const auto found = facts.tool_slots.find(earlier);
    if (found == facts.tool_slots.end() || found->second.open())
      return std::unexpected(integrity("tool delivery would reorder unresolved invocation slots"));
  }
  const std::string_view id = call_id(slot.call);
  bool shaped = false;
  // An unknown format leaves `shaped` false, so the delivery is refused.
  if (const std::optional<WireFormat> format = wire_format(facts)) switch (*format) {
      case WireFormat::chat:
        shaped = has_exactly(message, {{"content", {}}, {"role", "tool"}, {"tool_call_id", id}});
        break;
      case WireFormat::ollama: shaped = has_exactly(message, {{"content", {}}, {"role", "tool"}}); break;
      case WireFormat::responses:
        shaped = has_exactly(message, {{"call_id", id}, {"output", {}}, {"type", "function_call_output"}});
        break;
    }
  if (!shaped) return std::unexpected(integrity("tool delivery does not match its original provider slot"));
  return {};
}

std::expected<DeliveryShape, HarnessError> check_tool_delivery(const JournalFacts& facts, const FrameStore& store,
                                                               const ToolSlot& slot, const json::Value& message) {
  if (slot.state != ToolSlotState::returned && slot.state != ToolSlotState::failed)
    return std::unexpected(integrity("delivery requires an observed return"));
  const auto returned = slot.returned ? facts.events.find(*slot.returned) : facts.events.end();
  if (returned == facts.events.end()) return std::unexpected(integrity("return event is absent"));
  const frame::EventBody& body = returned->second.payload;
  // The return's payload is read through the store's verified read, and a read failure is returned
  // as is.
  auto bytes = store.read_source_verified(body.payload);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  const std::vector<std::string_view> texts = tool_output_text(message);
  // The delivery counts as the same only when the message's first output text equals the return's
  // bytes exactly.
  const bool same = !texts.empty() && texts.front() == *bytes;
  // The exact bytes from a tool are recorded again as a tool observation at depth 0 with no
  // sources.
  if (same && body.origin == Origin::tool) return DeliveryShape{Origin::tool, frame::EventKind::observation(), 0, {}};
  // A return at depth 1 is already generated material, so only an exact copy is accepted.
  if (body.depth == 1) {
    if (!same) return std::unexpected(integrity("cannot generate another presentation from already generated material"));
    return DeliveryShape{Origin::harness, frame::EventKind::intervention(), 1, {}};
  }
  // Any other presentation becomes a harness intervention at depth 1, derived from the return
  // event.
  return DeliveryShape{Origin::harness, frame::EventKind::intervention(), 1, CidSet{*slot.returned}};
}

ClosingLinks closing_links(const EventIndex& events, const ToolSlot& slot) {
  ClosingLinks links{CidSet{slot.invocation}, {}};
  if (slot.returned) {
    links.parents.insert(*slot.returned);
    const auto returned = events.find(*slot.returned);
    // The return counts as a source only when it sits at depth 0; it is always a parent when
    // present.
    if (returned != events.end() && returned->second.payload.depth == 0) links.sources.insert(*slot.returned);
  }
  links.parents.insert(slot.sources.begin(), slot.sources.end());
  return links;
}

std::expected<json::Value, HarnessError> tool_recovery_notice(const JournalFacts& facts, const ToolSlot& slot,
                                                              std::string_view reason) {
  std::string notice;
  // Queued and started slots get fixed notices, while returned and failed slots cite the retained
  // return and its extra sources.
  switch (slot.state) {
    case ToolSlotState::queued: notice = "The harness did not start this call."; break;
    case ToolSlotState::started:
      notice =
          "The harness did not observe this call return. It may have had side effects; verify state before deciding "
          "whether to issue a new call.";
      break;
    case ToolSlotState::returned:
    case ToolSlotState::failed: {
      if (!slot.returned) return std::unexpected(integrity("observed return is absent"));
      std::vector<std::string> sources;
      for (const Cid& source : slot.sources) sources.push_back(frame::cid_text(source));
      notice = fmt::format(
          "The harness observed {} but did not finish its presentation. Retained return: {}. Additional retained "
          "sources: {}. Use re_read for bounded access.",
          slot.state == ToolSlotState::returned ? "a return" : "a typed tool failure", frame::cid_text(*slot.returned),
          fmt::join(sources, ", "));
      break;
    }
    // These states have no open protocol slot to close, so no notice is built.
    case ToolSlotState::not_started:
    case ToolSlotState::uncertain:
    case ToolSlotState::host_resolved:
      return std::unexpected(integrity("tool invocation has no unresolved protocol slot"));
  }
  const std::string content =
      fmt::format("Harness notice for invocation {}: {} Reason: {}", frame::cid_text(slot.invocation), notice, reason);

  const std::optional<WireFormat> format = wire_format(facts);
  // The notice text is built before the format is checked, so an unknown format fails only at this
  // point.
  if (!format) return std::unexpected(integrity("unsupported tool wire format"));
  const json::Value* id = object_member(slot.call, "id");
  // A call without an "id" member puts a default-constructed value in the id field.
  const json::Value id_value = id ? *id : json::Value();
  json::Object message;
  // The members written here match the shapes check_delivery_order accepts for each format.
  switch (*format) {
    case WireFormat::chat:
      message.insert_or_assign("content", json::Value(content));
      message.insert_or_assign("role", json::Value("tool"));
      message.insert_or_assign("tool_call_id", id_value);
      break;
    case WireFormat::ollama:
      message.insert_or_assign("content", json::Value(content));
      message.insert_or_assign("role", json::Value("tool"));
      break;
    case WireFormat::responses:
      message.insert_or_assign("call_id", id_value);
      message.insert_or_assign("output", json::Value(content));
      message.insert_or_assign("type", json::Value("function_call_output"));
      break;
  }
  return json::Value(std::move(message));
}

}  // namespace vorn::harness
