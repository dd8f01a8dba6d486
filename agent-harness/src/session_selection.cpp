// Selecting what stays in a projected context, and retaining what leaves it:
// the candidates and the check of a selection, then the elision of every
// dropped first-hand occurrence into a unit, the packet that chains the
// units, and the notice that tells the model how to read them back.

#include <algorithm>

#include "agent-frame/src/unit_rules.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/catalog_pages.hpp"
#include "agent-harness/src/composition_checks.hpp"
#include "agent-harness/src/message_rules.hpp"
#include "agent-harness/src/record_predicates.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/selection_rules.hpp"
#include "agent-harness/src/session.hpp"
#include "platform/json/writer.hpp"

namespace vorn::harness {
namespace {

void insert_text(std::set<std::string>& ids, const json::Value* value) {
  if (value != nullptr && value->is_string()) ids.insert(std::string(value->as_string()));
}

}  // namespace

std::set<std::string> collect_tool_correlation_ids(const json::Value& message) {
  std::set<std::string> ids;
  if (!message.is_object()) return ids;
  insert_text(ids, object_member(message, "tool_call_id"));
  insert_text(ids, object_member(message, "call_id"));
  if (const json::Value* calls = object_member(message, "tool_calls"); calls != nullptr && calls->is_array())
    for (const json::Value& call : calls->as_array()) insert_text(ids, object_member(call, "id"));
  if (const json::Value* content = object_member(message, "content"); content != nullptr && content->is_array())
    for (const json::Value& part : content->as_array()) {
      if (!part.is_object()) continue;
      const bool tool_use = member_is(part, "type", "tool_use");
      insert_text(ids, object_member(part, tool_use ? "id" : "tool_use_id"));
    }
  return ids;
}

bool is_tool_result(const json::Value& message) {
  if (message_role(message) == "tool") return true;
  const json::Value* content = object_member(message, "content");
  if (content == nullptr || !content->is_array()) return false;
  return std::any_of(content->as_array().begin(), content->as_array().end(), [](const json::Value& part) {
    return member_is(part, "type", "tool_result");
  });
}

std::expected<std::vector<SelectionCandidate>, HarnessError> selection_candidates(
    const JournalFacts& facts, std::span<const json::Value> messages, std::span<const Entry> entries) {
  if (auto pinned = check_semantic_pins(facts, entries); !pinned) return std::unexpected(std::move(pinned.error()));
  // Candidates are built only for the first n = min(messages, entries) pairs, and index i pairs
  // messages[i] with entries[i]. Extra messages or entries get no candidate. A failed semantic pin
  // check returns before any candidate is built.
  const std::size_t n = std::min(messages.size(), entries.size());
  std::vector<std::set<std::string>> exchanges(n);
  for (std::size_t i = 0; i < n; ++i) exchanges[i] = collect_tool_correlation_ids(messages[i]);

  // Scanning backward, this finds the last entry whose event is admitted with operator origin and
  // whose message carries no tool correlation id. Entries whose event is not in facts.events are
  // passed over. Example: operator entries at 1 and 3, where message 3 holds a tool_use_id, give
  // latest_operator = 1.
  std::optional<std::size_t> latest_operator;
  for (std::size_t i = n; i-- > 0;) {
    const auto event = facts.events.find(entries[i].event);
    if (event != facts.events.end() && event->second.payload.origin == frame::Origin::operator_ &&
        exchanges[i].empty()) {
      latest_operator = i;
      break;
    }
  }
  // This scan covers every message, not only the first n. A result found at an index of n or more
  // matches no candidate, so it makes nothing required.
  std::optional<std::size_t> latest_tool_result;
  for (std::size_t i = messages.size(); i-- > 0;)
    if (is_tool_result(messages[i])) {
      latest_tool_result = i;
      break;
    }

  std::vector<SelectionCandidate> candidates;
  candidates.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& entry = entries[i];
    bool pinned = false;
    // An entry is pinned when its event equals the event of any semantic pin, whatever the pin's
    // kind. It stays false when there are no pins.
    if (facts.semantic_pins)
      for (const auto& [kind, event] : facts.semantic_pins->entries) pinned = pinned || event == entry.event;
    // A candidate must be kept when it is pinned, is the latest tool result, has a system or
    // developer role, is a tool result whose event was never dispatched, or is the latest operator
    // message. The role is read from the entry, not from the message.
    const bool required = pinned || i == latest_tool_result || entry.role == "system" || entry.role == "developer" ||
                          (is_tool_result(messages[i]) && !facts.dispatched_events.contains(entry.event)) ||
                          i == latest_operator;
    // The exchange set is moved out here; exchanges[i] is not read again.
    candidates.push_back(SelectionCandidate{entry.event, entry_bytes(entry), std::move(exchanges[i]), required});
  }
  return candidates;
}

// The checks run in a fixed order, and the first one that fails decides the error. First, no
// duplicates and nothing unoffered. Next, no required candidate is dropped. Then the byte total
// must fit the budget. Last, no tool exchange may be split.
std::expected<void, HarnessError> select_projection(std::span<const SelectionCandidate> candidates,
                                                    std::span<const Cid> selected, std::uint64_t budget) {
  const CidSet chosen(selected.begin(), selected.end());
  const auto offered = [&](const Cid& cid) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const SelectionCandidate& candidate) { return candidate.occurrence == cid; });
  };
  // chosen is a set, so a size that differs from selected means some CID was listed twice.
  if (chosen.size() != selected.size() || !std::all_of(chosen.begin(), chosen.end(), offered))
    return std::unexpected(HarnessError::proposal("duplicate or unauthorized selection"));

  // The selection written as a JSON array: brackets, commas, then the members.
  std::uint64_t total = selected.empty() ? 2 : 2 + selected.size() - 1;
  // Holds the correlation ids of every kept candidate, for the exchange check below.
  std::set<std::string> kept;
  // Byte total example: three chosen candidates of 100, 40 and 7 bytes give 2 + 2 + 147 = 151.
  for (const SelectionCandidate& candidate : candidates) {
    if (chosen.contains(candidate.occurrence)) {
      // The test runs before the addition, so total never wraps. Example: total 10 with bytes
      // UINT64_MAX - 5 is rejected.
      if (candidate.bytes > UINT64_MAX - total) return std::unexpected(HarnessError::budget("selection size overflow"));
      total += candidate.bytes;
      kept.insert(candidate.exchanges.begin(), candidate.exchanges.end());
    } else if (candidate.required) {
      return std::unexpected(HarnessError::proposal("selection drops pinned input or unseen result"));
    }
  }
  // The budget is judged only after every required candidate is known to be kept.
  if (total > budget) return std::unexpected(HarnessError::budget("projection bytes"));
  // A dropped candidate that shares any id with a kept one splits an exchange. Example: a kept
  // call with id a and a dropped result with tool_use_id a fails. Dropping both is allowed.
  for (const SelectionCandidate& candidate : candidates) {
    if (chosen.contains(candidate.occurrence)) continue;
    if (std::any_of(candidate.exchanges.begin(), candidate.exchanges.end(),
                    [&](const std::string& id) { return kept.contains(id); }))
      return std::unexpected(HarnessError::proposal("selection splits a tool exchange"));
  }
  return {};
}

}  // namespace vorn::harness

namespace vorn::harness {
namespace {

constexpr std::string_view kNoticeHead = "Earlier material is retained in frame ";
constexpr std::string_view kNoticeTail =
    ". Call re_read with that CID to retrieve bounded slices; a slice reports whether more remains.";

// The messages written as one compact JSON array fit the budget.
bool fits(std::span<const json::Value> messages, std::uint64_t budget) {
  return json::value_array_to_json_text(messages).size() <= budget;
}

HarnessError unfit() { return HarnessError::budget("protected inputs and re-read pointer do not fit"); }

}  // namespace

// The notice is the fixed head, then the packet CID as text, then the fixed tail.
std::string reread_notice(const Cid& frame) { return std::string(kNoticeHead) + frame::cid_text(frame) + std::string(kNoticeTail); }

std::expected<std::vector<SelectionCandidate>, HarnessError> Session::selection_candidates(
    std::span<const json::Value> messages, std::span<const Entry> entries) const {
  return vorn::harness::selection_candidates(facts_, messages, entries);
}

// The steps run in order. The selection is re-checked. Each dropped first-hand entry is elided and
// journalled. The kept messages are gathered. If anything was elided, a packet is recorded and its
// notice inserted. The journal appends happen before the final fit checks, so a fit failure comes
// after those records are written.
std::expected<std::vector<json::Value>, HarnessError> Session::apply_selection(
    std::span<const json::Value> messages, std::span<const Entry> entries,
    std::span<const SelectionCandidate> candidates, std::span<const Cid> selected, std::uint64_t budget) {
  if (auto checked = select_projection(candidates, selected, budget); !checked)
    return std::unexpected(std::move(checked.error()));
  const CidSet kept(selected.begin(), selected.end());

  std::vector<Cid> units;
  std::vector<Cid> elisions;
  // Every entry is walked here, including entries past the message count. A dropped entry with no
  // admitted event stops the whole call.
  for (const Entry& entry : entries) {
    if (kept.contains(entry.event)) continue;
    const auto found = facts_.events.find(entry.event);
    if (found == facts_.events.end())
      return std::unexpected(HarnessError::integrity("composition source is not admitted"));
    const frame::EventNode& dropped = found->second;
    // Generated material already stands for a unit of its own.
    if (dropped.payload.depth != 0) continue;
    // The unit is minted over the verified source bytes between the entry's span start and end,
    // tied to the dropped event's root.
    auto source = store_.read_source_verified(entry.source);
    if (!source) return std::unexpected(std::move(source.error()));
    auto unit = frame::mint_elision_unit(frame::DerivationOp::elide, byte_view(*source), entry.span.start,
                                         entry.span.end, dropped.payload.root);
    if (!unit) return std::unexpected(unit_error_to_integrity(unit.error()));
    // The derivation is stored and journalled as a Unit before the elision event is admitted,
    // because the event's kind names the unit CID.
    auto unit_cid = put_derivation_record(store_, unit->derivation());
    if (!unit_cid) return std::unexpected(std::move(unit_cid.error()));
    if (auto appended = append(journal::Unit{*unit_cid}); !appended) return std::unexpected(std::move(appended.error()));
    // The elision event keeps the dropped event's origin and carries the whole source. Its only
    // parent and only source are the dropped event, at depth 0.
    auto elision = admit_event(dropped.payload.origin, frame::EventKind::of_elision(*unit_cid), byte_view(*source),
                               CidSet{entry.event}, CidSet{entry.event}, 0);
    if (!elision) return std::unexpected(std::move(elision.error()));
    if (auto appended = append(journal::Observation{elision->cid}); !appended)
      return std::unexpected(std::move(appended.error()));
    // units and elisions grow together, so index k of each belongs to the same dropped entry in
    // the packet.
    units.push_back(*unit_cid);
    elisions.push_back(elision->cid);
  }

  std::vector<json::Value> result;
  std::vector<Cid> events;
  // The kept messages keep their original order within the first n pairs. The event list below
  // walks all entries, so it can hold more events than result holds messages.
  for (std::size_t i = 0; i < std::min(messages.size(), entries.size()); ++i)
    if (kept.contains(entries[i].event)) result.push_back(messages[i]);
  for (const Entry& entry : entries)
    if (kept.contains(entry.event)) events.push_back(entry.event);

  // When nothing first-hand was dropped, there is no packet and no notice. This holds even if
  // generated material was dropped.
  if (units.empty()) {
    if (!fits(result, budget)) return std::unexpected(unfit());
  } else {
    auto packet_cid = record_packet(std::move(units), std::move(elisions));
    if (!packet_cid) return std::unexpected(std::move(packet_cid.error()));
    const std::string notice = reread_notice(*packet_cid);
    // The notice goes after the leading instructions.
    const std::size_t position = count_leading_instruction_messages(result).count;
    const auto at = result.begin() + static_cast<std::ptrdiff_t>(position);
    json::Object message;
    message.insert_or_assign("role", json::Value("user"));
    message.insert_or_assign("content", json::Value(notice));
    result.insert(at, json::Value(std::move(message)));
    if (!fits(result, budget)) return std::unexpected(unfit());
    // entries is not empty here, because a unit exists only for an entry. record_host_message also
    // pushes onto context_events, but that list is replaced below.
    auto host = record_host_message(notice, entries.back().event);
    if (!host) return std::unexpected(std::move(host.error()));
    // The host event goes into the same position as the notice, clamped to the event count. Event
    // order then follows message order.
    events.insert(events.begin() + static_cast<std::ptrdiff_t>(std::min(position, events.size())), *host);
  }
  facts_.context_events = std::move(events);
  return result;
}

}  // namespace vorn::harness
