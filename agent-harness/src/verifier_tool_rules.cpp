/*
 * Checks the tool-work records: a batch opens slots, a call record moves one slot, and an output
 * admits a tool observation. Named events come through `read_named_event`, which admits the event
 * and then re-reads its payload through the memo. `verify_tool_call` works on a copy of the slot
 * found in the facts. It applies one change: a start, a return checked by `checked_return`, a
 * source attachment, or a settlement built by `expected_settlement` and applied in `settle`. It
 * then stores the copy in `accepted`. Settlement and batch records also feed the context and
 * transcript event lists that later projections draw on.
 */
#include "agent-harness/src/verifier_tool_rules.hpp"

#include "agent-harness/src/event_admission.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/record_memo.hpp"
#include "agent-harness/src/tool_checks.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "platform/json/occurrence.hpp"
#include "platform/json/reader.hpp"

namespace vorn::harness {
namespace {

using frame::EventKind;
using frame::Origin;

HarnessError integrity(std::string_view text) { return HarnessError::integrity(std::string(text)); }

// The event a record names, admitted under the journal's occurrence rules,
// with the payload bytes it carries (re-hashed as they are read).
struct NamedEvent {
  frame::EventNode node;
  std::shared_ptr<const std::string> payload;  // held as read (perhaps from the memo), not copied
};

// Takes a `JournalView`, so callers pass the `VerifierContext` itself. Nothing is written to
// `accepted` here; each caller decides whether to keep the node.
std::expected<NamedEvent, HarnessError> read_named_event(const JournalView& journal, const Cid& event) {
  auto node = verify_event_admission(journal, event);
  if (!node) return std::unexpected(std::move(node.error()));
  // Admission has just read and verified this payload, so the memo usually answers.
  auto payload = read_source_verified(journal.store, &journal.memo, node->payload.payload);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return NamedEvent{std::move(*node), std::move(*payload)};
}

// The return event, once the change fits the slot and its provenance is
// the one the session computes for such a return.
std::expected<NamedEvent, HarnessError> checked_return(const JournalView& journal, const ToolSlot& slot,
                                                       const ToolReturned& change) {
  // A return without a native execution skips the classification check; the slot-state check
  // follows it.
  if (change.execution && return_kind_of(*change.execution) != change.kind)
    return std::unexpected(integrity("native execution classification differs from return kind"));
  if (slot.state != ToolSlotState::started) return std::unexpected(integrity("only started calls can return"));
  auto event = read_named_event(journal, change.event);
  if (!event) return std::unexpected(std::move(event.error()));
  // `check_tool_return_sources` yields the origin and parents the session would compute. The event
  // must match them exactly and carry no sources. The expected kind is derived from that origin: a
  // tool origin gives an observation, and any other origin gives an intervention.
  auto provenance = check_tool_return_sources(journal.facts, slot, *event->payload, change.sources, change.kind);
  if (!provenance) return std::unexpected(std::move(provenance.error()));
  const frame::EventBody& body = event->node.payload;
  const EventKind kind = provenance->origin == Origin::tool ? EventKind::observation() : EventKind::intervention();
  if (body.origin != provenance->origin || body.kind != kind || !body.sources.empty() ||
      event->node.parents != provenance->parents)
    return std::unexpected(integrity("tool return provenance differs from its admitted producer"));
  return event;
}

// What the event that settles a slot must be, and the slot's state after it.
struct Settlement {
  // Expected origin, kind, depth and sources of the settling event.
  DeliveryShape shape;
  // Exact parent set the settling event must have.
  CidSet parents;
  // Slot state once the event is accepted.
  ToolSlotState state;
};

std::expected<Settlement, HarnessError> expected_settlement(const JournalView& journal, const ToolSlot& slot,
                                                            const ToolSlotChange& change, const json::Value& message) {
  const JournalFacts& facts = journal.facts;
  // Shape for host-generated settlements: a harness-origin intervention with depth 1 and no
  // sources. A close fills in the sources from `closing_links`.
  const DeliveryShape generated{Origin::harness, EventKind::intervention(), 1, {}};
  // A delivery takes its shape from `check_tool_delivery`. Its parents are the invocation plus the
  // return event when one exists, and the slot state is left as it was.
  if (std::holds_alternative<ToolDelivered>(change)) {
    auto shape = check_tool_delivery(facts, journal.store, slot, message);
    if (!shape) return std::unexpected(std::move(shape.error()));
    CidSet parents{slot.invocation};
    if (slot.returned) parents.insert(*slot.returned);
    return Settlement{std::move(*shape), std::move(parents), slot.state};
  }
  if (std::holds_alternative<ToolResolved>(change)) {
    if (slot.state != ToolSlotState::queued) return std::unexpected(integrity("host resolution requires a queued call"));
    return Settlement{generated, CidSet{slot.invocation}, ToolSlotState::host_resolved};
  }
  // A close is accepted only if the event's JSON equals the recovery notice recomputed from the
  // facts for this slot and reason. State then maps queued to not_started and started to
  // uncertain; returned or failed stay unchanged.
  auto notice = tool_recovery_notice(facts, slot, std::get<ToolClosed>(change).reason);
  if (!notice) return std::unexpected(std::move(notice.error()));
  if (message != *notice) return std::unexpected(integrity("recovery notice differs from recorded tool state"));
  ClosingLinks links = closing_links(facts.events, slot);
  ToolSlotState state = slot.state;
  if (state == ToolSlotState::queued) state = ToolSlotState::not_started;
  if (state == ToolSlotState::started) state = ToolSlotState::uncertain;
  DeliveryShape shape = generated;
  shape.sources = std::move(links.sources);
  return Settlement{std::move(shape), std::move(links.parents), state};
}

// Called only from the branch of `verify_tool_call` that has ruled out started, returned and
// sources changes, so the final `std::get` sees a `ToolClosed`.
const Cid& settling_event(const ToolSlotChange& change) {
  if (const auto* delivered = std::get_if<ToolDelivered>(&change)) return delivered->event;
  if (const auto* resolved = std::get_if<ToolResolved>(&change)) return resolved->event;
  return std::get<ToolClosed>(change).event;
}

// Delivered, resolved or closed: the event settles the slot and joins what
// the model sees next.
std::expected<void, HarnessError> settle(VerifierContext& context, ToolSlot& slot, const ToolSlotChange& change,
                                         const Cid& event_cid) {
  auto event = read_named_event(context, event_cid);
  if (!event) return std::unexpected(std::move(event.error()));
  // Every settling event's payload must parse as JSON, because the delivery-order check, delivery
  // shape and recovery notice all compare against the parsed message.
  auto message = json::parse(*event->payload);
  if (!message) return std::unexpected(json_error_to_integrity(message.error()));
  if (auto ordered = check_delivery_order(context.facts, slot, *message); !ordered) return ordered;
  auto settlement = expected_settlement(context, slot, change, *message);
  if (!settlement) return std::unexpected(std::move(settlement.error()));
  const frame::EventBody& body = event->node.payload;
  const DeliveryShape& shape = settlement->shape;
  // All four shape fields and the exact parent set must agree; an extra parent alone is enough to
  // refuse the event.
  if (body.origin != shape.origin || body.kind != shape.kind || body.depth != shape.depth ||
      body.sources != shape.sources || event->node.parents != settlement->parents)
    return std::unexpected(integrity("tool delivery origin, sources, or causal links differ"));

  // Up to this point nothing has changed. The slot written here is the caller's copy, which
  // `verify_tool_call` stores once this returns.
  JournalFacts& accepted = context.accepted;
  accepted.events.insert_or_assign(event_cid, std::move(event->node));
  accepted.context_events.push_back(event_cid);
  accepted.transcript_events.push_back(event_cid);
  slot.closing = event_cid;
  slot.state = settlement->state;
  return {};
}

}  // namespace

std::expected<void, HarnessError> verify_tool_batch(VerifierContext& context, const journal::ToolBatch& record) {
  const JournalFacts& facts = context.facts;
  // Only one batch may be open; a new one is refused while the previous batch has unsettled slots.
  if (auto closed = ensure_no_open_tool_batch(facts); !closed) return closed;
  if (!facts.unadjudicated_replies.contains(record.reply) || facts.current_reply != record.reply ||
      record.invocations.empty())
    return std::unexpected(integrity("tool batch lacks its current pending reply or calls"));
  auto messages = load_batch_transcript(record.entries, facts.events, context.store);
  if (!messages) return std::unexpected(std::move(messages.error()));

  std::vector<frame::EventNode> invocations;
  std::vector<json::Value> calls;
  const CidSet reply{record.reply};
  // Each invocation's occurrence ordinal must equal its position, so [a, b] needs ordinals 0 and
  // 1. A CID listed twice is refused as well, since its one payload carries one ordinal and cannot
  // match two positions.
  for (std::size_t position = 0; position < record.invocations.size(); ++position) {
    const Cid& invocation = record.invocations[position];
    auto event = read_named_event(context, invocation);
    if (!event) return std::unexpected(std::move(event.error()));
    auto occurrence = json::read_occurrence_json(*event->payload);
    if (!occurrence) return std::unexpected(json_error_to_integrity(occurrence.error()));
    const frame::EventBody& body = event->node.payload;
    // Sources and parents must both be exactly the reply. An invocation already in the facts is
    // refused, so a batch cannot reuse an earlier event.
    if (occurrence->ordinal != position || facts.events.contains(invocation) || body.origin != Origin::harness ||
        body.kind != EventKind::intervention() || body.sources != reply || event->node.parents != reply)
      return std::unexpected(integrity("tool invocation identity, occurrence, or reply provenance differs"));
    invocations.push_back(std::move(event->node));
    calls.push_back(std::move(occurrence->call));
  }
  if (auto shaped = check_tool_batch_shape(facts, calls, *messages); !shaped) return shaped;

  JournalFacts& accepted = context.accepted;
  // Marks where this batch begins in `batch_invocations`: with three earlier invocations, this
  // batch starts at index 3.
  accepted.latest_batch_start = accepted.batch_invocations.size();
  for (std::size_t position = 0; position < record.invocations.size(); ++position) {
    const Cid& invocation = record.invocations[position];
    accepted.events.insert_or_assign(invocation, std::move(invocations[position]));
    // Only identity fields are set; the state is whatever a default `ToolSlot` holds.
    ToolSlot slot;
    slot.invocation = invocation;
    slot.reply = record.reply;
    slot.call = std::move(calls[position]);
    slot.ordinal = position;
    accepted.tool_slots.insert_or_assign(invocation, std::move(slot));
    accepted.batch_invocations.push_back(invocation);
  }
  // The batch adjudicates the reply, recording tool_dispatch as its outcome, which
  // `verify_outcome` later reads.
  accepted.unadjudicated_replies.erase(record.reply);
  accepted.outcomes.insert_or_assign(record.reply, ControlOutcome::tool_dispatch);
  // The context and transcript lists are replaced by the batch's entries, not appended to.
  accepted.context_events = record.entries;
  accepted.transcript_events = record.entries;
  return {};
}

std::expected<void, HarnessError> verify_tool_call(VerifierContext& context, const journal::ToolCall& record) {
  const JournalFacts& facts = context.facts;
  auto found = find_tool_slot(facts, record.invocation);
  if (!found) return std::unexpected(std::move(found.error()));
  // A copy, so a failing change leaves the recorded slot untouched.
  ToolSlot slot = **found;

  if (std::holds_alternative<ToolStarted>(record.change)) {
    if (slot.state != ToolSlotState::queued) return std::unexpected(integrity("only queued calls can start"));
    slot.state = ToolSlotState::started;
  } else if (const auto* returned = std::get_if<ToolReturned>(&record.change)) {
    auto event = checked_return(context, slot, *returned);
    if (!event) return std::unexpected(std::move(event.error()));
    // The return event is kept before the slot is rewritten; a failed return kind moves the slot
    // to failed, and any other kind moves it to returned.
    context.accepted.events.insert_or_assign(returned->event, std::move(event->node));
    slot.returned = returned->event;
    slot.execution = returned->execution;
    slot.sources = returned->sources;
    slot.state = returned->kind == ToolReturnKind::failed ? ToolSlotState::failed : ToolSlotState::returned;
  } else if (const auto* attached = std::get_if<ToolSources>(&record.change)) {
    // Empty attachments are refused only after the attachment check, so that check's error wins
    // when both apply.
    if (auto attachable = check_tool_source_attachment(facts.events, slot, attached->sources); !attachable)
      return attachable;
    if (attached->sources.empty())
      return std::unexpected(integrity("empty tool source attachment is not a journal fact"));
    // Appended in record order; no duplicate filtering is done here.
    slot.sources.insert(slot.sources.end(), attached->sources.begin(), attached->sources.end());
  } else {
    if (auto settled = settle(context, slot, record.change, settling_event(record.change)); !settled) return settled;
  }
  context.accepted.tool_slots.insert_or_assign(record.invocation, std::move(slot));
  return {};
}

std::expected<void, HarnessError> verify_tool_output(VerifierContext& context, const journal::ToolOutput& record) {
  // Admission verifies the payload; nothing here reads it, so it is not read again.
  auto event = verify_event_admission(context, record.event);
  if (!event) return std::unexpected(std::move(event.error()));
  const JournalFacts& facts = context.facts;
  const frame::EventBody& body = event->payload;
  // With no current reply, the parent check is skipped, and only the name, origin and kind are
  // enforced.
  if (record.name.empty() || body.origin != Origin::tool || body.kind != EventKind::observation() ||
      (facts.current_reply && !event->parents.contains(*facts.current_reply)))
    return std::unexpected(integrity("tool output lacks its name, origin, or invocation parent"));
  context.accepted.events.insert_or_assign(record.event, std::move(*event));
  return {};
}

}  // namespace vorn::harness
