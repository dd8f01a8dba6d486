/*
 * Checks `packet` and `retrieval` records by loading their nodes from `context.store` and
 * comparing them with `context.facts`, writing into `context.accepted` only after the relevant
 * checks pass. `verify_packet` loads the packet node, refuses more than one parent, then lets
 * `packet_closure_holds` test units, chain position and elision events before making it the
 * current packet. `verify_retrieval` bounds the receipt's span by the session limits, and
 * `resolve_retrieval` recomputes the slice. It then compares retained bytes, part count and
 * parents, admits each part's event in part order, and finally files the part events under the
 * compacted page JSON.
 */
#include "agent-harness/src/verifier_retrieval_rules.hpp"

#include <string>
#include <utility>

#include "agent-frame/src/event_rules.hpp"
#include "agent-harness/src/event_admission.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/record_memo.hpp"
#include "agent-harness/src/record_predicates.hpp"
#include "agent-harness/src/retrieval_records.hpp"
#include "agent-harness/src/retrieval_resolver.hpp"
#include "agent-harness/src/session_config.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {
namespace {

HarnessError closure_incomplete() { return HarnessError::integrity("packet closure is incomplete"); }
HarnessError retained_bytes_differ() { return HarnessError::integrity("retrieval range or retained bytes differ"); }
HarnessError provenance_differs() { return HarnessError::integrity("retrieval artifact provenance differs"); }

// Stops at the first broken condition and reads only `facts`, so every elision event must have
// been admitted by an earlier record, not by this one.
bool packet_closure_holds(const JournalFacts& facts, const frame::PacketNode& node,
                          const std::vector<Cid>& events) {
  const std::vector<Cid>& units = node.payload.units;
  if (links_outside_set(units, facts.units)) return false;
  // Packets form one chain in journal order.
  const std::optional<Cid> prior =
      node.parents.empty() ? std::nullopt : std::optional<Cid>(*node.parents.begin());
  // A parentless packet matches only while no packet is current; a one-parent packet must name
  // exactly the current packet. `verify_packet` has already refused more than one parent, so the
  // first parent is the only one.
  if (prior != facts.current_packet) return false;
  if (events.size() != units.size()) return false;
  // Pairs units and events by position: units [u0, u1] need events [e0, e1] with e0 of kind
  // `of_elision(u0)` and e1 of kind `of_elision(u1)`, so swapping the two events fails.
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto event = facts.events.find(events[i]);
    if (event == facts.events.end() || event->second.payload.kind != frame::EventKind::of_elision(units[i]))
      return false;
  }
  return true;
}

}  // namespace

std::expected<void, HarnessError> verify_packet(VerifierContext& context, const journal::Packet& record) {
  auto node = load_packet_node(context.store, record.packet);
  if (!node) return std::unexpected(std::move(node.error()));
  if (node->parents.size() > 1) return std::unexpected(packet_error_to_integrity(node->parents.size()));
  if (!packet_closure_holds(context.facts, *node, record.events)) return std::unexpected(closure_incomplete());
  JournalFacts& accepted = context.accepted;
  // Replacing the current packet means the next packet record must name this one as its parent.
  accepted.current_packet = record.packet;
  accepted.packet_events.insert_or_assign(record.packet, record.events);
  accepted.packets.insert_or_assign(record.packet, std::move(*node));
  return {};
}

std::expected<void, HarnessError> verify_retrieval(VerifierContext& context, const journal::Retrieval& record) {
  const auto receipt = load_retrieval_body(context.store, record.receipt);
  if (!receipt) return std::unexpected(receipt.error());
  const RetrievalBody& body = receipt->payload;
  const SessionConfig& config = context.config;
  // Checking start against end first keeps the length subtraction from running on a reversed span.
  // With start 10, end 40, total 100 and `max_slice_bytes` 64, the length is 30 and passes; end
  // 120 would fail against the total.
  if (body.span.start > body.span.end || body.span.end > body.total ||
      body.span.end - body.span.start > config.max_slice_bytes)
    return std::unexpected(HarnessError::integrity("retrieval receipt declares an invalid or oversized range"));

  // Re-resolves the same pointer and span from the facts under the session's fetch and dereference
  // budgets; the result must then reproduce the receipt's total, retained bytes and part count.
  const auto slice = resolve_retrieval(context.facts, context.store, body.pointer, body.span.start,
                                       body.span.end - body.span.start, config.max_fetched_bytes,
                                       config.max_dereferences);
  if (!slice) return std::unexpected(slice.error());
  if (slice->total != body.total) return std::unexpected(retained_bytes_differ());
  const auto retained = context.store.read_source_verified(body.payload);
  if (!retained) return std::unexpected(retained.error());
  if (*retained != slice->payload || body.parts.size() != slice->parts.size())
    return std::unexpected(retained_bytes_differ());
  // The receipt names what it followed and the events it minted.
  if (receipt->parents != retrieval_node_parents(body))
    return std::unexpected(HarnessError::integrity("retrieval receipt parents differ from followed pointer"));

  std::vector<Cid> events;
  events.reserve(body.parts.size());
  // Parts and resolved slice parts are compared index by index; the part count was already checked
  // equal above.
  for (std::size_t i = 0; i < body.parts.size(); ++i) {
    const RetrievalPart& part = body.parts[i];
    const SlicePart& resolved = slice->parts[i];
    auto event = verify_event_admission(context, part.event);
    if (!event) return std::unexpected(std::move(event.error()));
    const frame::EventBody& minted = event->payload;
    if (part.source != resolved.source || part.span != resolved.span ||
        minted.kind.tag != frame::EventKind::Tag::retrieval || minted.sources != CidSet{part.source})
      return std::unexpected(provenance_differs());
    // Admission has just read and verified this payload, so the memo usually answers.
    const auto bytes = read_source_verified(context.store, &context.memo, minted.payload);
    if (!bytes) return std::unexpected(bytes.error());
    if (**bytes != resolved.bytes) return std::unexpected(provenance_differs());
    // Each part's event is accepted as soon as its own checks pass, so a later failing part leaves
    // earlier events in `accepted`.
    context.accepted.events.insert_or_assign(part.event, std::move(*event));
    events.push_back(part.event);
  }

  const auto page = retrieval_page(context.store, record.receipt, body);
  if (!page) return std::unexpected(page.error());
  // Keyed by the compact JSON of the page text, so a later receipt producing the same page
  // replaces the earlier entry.
  context.accepted.retrieval_receipts.insert_or_assign(compact_json(*page), std::move(events));
  return {};
}

}  // namespace vorn::harness
