// Tool batches: the calls of a model reply journalled as a batch, and each
// call's slot moved through its life (started, returned, sourced, delivered,
// resolved or closed with a recovery notice). The operations check what they
// can and journal one record; the slot itself changes only when the verifier
// admits that record, so a restore rebuilds it the same way.
//
// Before each step the host acts on (a batch, a return, a delivery, a
// resolution, a recovery notice) the session proves it is still the run's
// writer, and latches when it is not: the host must not act for a run another
// writer has moved on.

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/src/tool_checks.hpp"
#include "platform/json/occurrence.hpp"

namespace vorn::harness {
namespace {

// A failure from here on leaves the journal short of what the host was
// told, so it latches the session.
template <class T>
std::expected<T, HarnessError> latching(Session& session, std::expected<T, HarnessError> result) {
  // The result passes through unchanged; only an error latches the session.
  if (!result) session.latch();
  return result;
}

// A tool origin is recorded as an observation; every other origin is recorded as an intervention.
frame::EventKind kind_for(frame::Origin origin) {
  return origin == frame::Origin::tool ? frame::EventKind::observation() : frame::EventKind::intervention();
}

}  // namespace

// Once an append has failed, this returns the latch error without checking the writer again. A
// failed writer check latches the session too.
std::expected<void, HarnessError> ensure_writer_before_effects(Session& session) {
  if (session.append_failed()) return std::unexpected(latch_error());
  auto writer = session.ensure_writer();
  if (!writer) session.latch();
  return writer;
}

// Nothing is admitted until four checks pass: no batch is open, the session is still the writer,
// the reply is the current unadjudicated one, and the calls and messages have a valid shape. The
// invocation CIDs come back in call order.
std::expected<std::vector<Cid>, HarnessError> Session::begin_tool_batch(const Cid& reply,
                                                                        std::span<const json::Value> calls,
                                                                        std::span<const json::Value> messages) {
  if (auto closed = ensure_no_open_tool_batch(); !closed) return std::unexpected(std::move(closed.error()));
  if (auto writer = ensure_writer_before_effects(*this); !writer) return std::unexpected(std::move(writer.error()));
  if (!facts_.unadjudicated_replies.contains(reply) || facts_.current_reply != reply)
    return std::unexpected(HarnessError::integrity("tool batch requires the current unadjudicated reply"));
  if (auto shaped = check_tool_batch_shape(facts_, calls, messages); !shaped)
    return std::unexpected(std::move(shaped.error()));

  auto entries = project_messages(messages);
  if (!entries) return std::unexpected(std::move(entries.error()));
  journal::ToolBatch batch{reply, {}, {}};
  // The batch records the events of the projected messages alongside its invocations.
  for (const Entry& entry : *entries) batch.entries.push_back(entry.event);
  for (std::size_t ordinal = 0; ordinal < calls.size(); ++ordinal) {
    // Each payload pairs the call with its ordinal. Two identical calls at different positions
    // therefore get different bytes and different events.
    const std::string payload = json::write_occurrence_json(json::Occurrence{ordinal, calls[ordinal]});
    // Each invocation is a harness intervention with the reply as its only parent and source, at
    // depth 1.
    auto invocation = admit_event(frame::Origin::harness, frame::EventKind::intervention(), byte_view(payload),
                                  CidSet{reply}, CidSet{reply}, 1);
    if (!invocation) return std::unexpected(std::move(invocation.error()));
    batch.invocations.push_back(invocation->cid);
  }
  // The invocation CIDs are copied before the batch is moved into the journal.
  std::vector<Cid> invocations = batch.invocations;
  if (auto appended = append(std::move(batch)); !appended) return std::unexpected(std::move(appended.error()));
  return invocations;
}

// Only a queued call can start. The journal record alone moves the slot, and no writer check is
// made here.
std::expected<void, HarnessError> Session::start_tool_call(const Cid& invocation) {
  auto slot = find_tool_slot(invocation);
  if (!slot) return std::unexpected(std::move(slot.error()));
  if ((*slot)->state != ToolSlotState::queued)
    return std::unexpected(HarnessError::integrity("only a queued tool call can start"));
  return append(journal::ToolCall{invocation, ToolStarted{}});
}

std::expected<Cid, HarnessError> Session::record_tool_return(const Cid& invocation,
                                                             std::span<const std::uint8_t> bytes,
                                                             const ToolReturnInput& input) {
  auto slot = find_tool_slot(invocation);
  if (!slot) return std::unexpected(std::move(slot.error()));
  if ((*slot)->state != ToolSlotState::started)
    return std::unexpected(HarnessError::integrity("tool return requires a started invocation"));
  // A native result decides the kind; the host's word decides otherwise.
  const ToolReturnKind kind = input.execution ? return_kind_of(*input.execution) : input.kind;
  // The sources are checked before the writer check, so a rejected return does not touch the
  // writer state.
  auto provenance = check_tool_return_sources(facts_, **slot, char_view(bytes), input.sources, kind);
  if (!provenance) return std::unexpected(std::move(provenance.error()));
  if (auto writer = ensure_writer_before_effects(*this); !writer) return std::unexpected(std::move(writer.error()));

  const bool from_tool = provenance->origin == frame::Origin::tool;
  // Tool-origin returns are depth-0 observations. Any other provenance gives a depth-1
  // intervention. The parents come from the provenance check, and the event has no sources.
  auto event = latching(*this, admit_event(provenance->origin, kind_for(provenance->origin), bytes,
                                           std::move(provenance->parents), {}, from_tool ? 0 : 1));
  if (!event) return std::unexpected(std::move(event.error()));
  ToolReturned change{event->cid, input.sources, kind, input.execution};
  if (auto appended = append(journal::ToolCall{invocation, std::move(change)}); !appended)
    return std::unexpected(std::move(appended.error()));
  return event->cid;
}

std::expected<void, HarnessError> Session::record_tool_sources(const Cid& invocation, std::span<const Cid> sources) {
  auto slot = find_tool_slot(invocation);
  if (!slot) return std::unexpected(std::move(slot.error()));
  // The attachment is checked even when sources is empty. An empty list then returns success
  // without journalling anything.
  if (auto attachable = check_tool_source_attachment(facts_.events, **slot, sources); !attachable)
    return attachable;
  // Nothing attached is nothing to journal.
  if (sources.empty()) return {};
  return append(journal::ToolCall{invocation, ToolSources{{sources.begin(), sources.end()}}});
}

std::expected<void, HarnessError> Session::record_tool_delivery(const Cid& invocation, const json::Value& message) {
  auto slot = find_tool_slot(invocation);
  if (!slot) return std::unexpected(std::move(slot.error()));
  // The order check runs first, so a delivery out of turn fails before its shape is checked.
  if (auto ordered = check_delivery_order(facts_, **slot, message); !ordered) return ordered;
  auto shape = check_tool_delivery(facts_, store_, **slot, message);
  if (!shape) return std::unexpected(std::move(shape.error()));
  const Cid returned = *(*slot)->returned;
  if (auto writer = ensure_writer_before_effects(*this); !writer) return writer;

  const std::string bytes = compact_json(message);
  // The delivered event has two parents, the invocation and the returned event. Its origin, kind,
  // sources and depth come from the shape check.
  auto event = latching(*this, admit_event(shape->origin, shape->kind, byte_view(bytes), CidSet{invocation, returned},
                                           std::move(shape->sources), shape->depth));
  if (!event) return std::unexpected(std::move(event.error()));
  return append(journal::ToolCall{invocation, ToolDelivered{event->cid}});
}

// A queued call can be resolved by the host without running it. The resolving message becomes a
// depth-1 harness intervention whose only parent is the invocation.
std::expected<void, HarnessError> Session::resolve_tool_call(const Cid& invocation, const json::Value& message) {
  auto slot = find_tool_slot(invocation);
  if (!slot) return std::unexpected(std::move(slot.error()));
  if (auto ordered = check_delivery_order(facts_, **slot, message); !ordered) return ordered;
  if ((*slot)->state != ToolSlotState::queued)
    return std::unexpected(HarnessError::integrity("host resolution requires a queued invocation"));
  if (auto writer = ensure_writer_before_effects(*this); !writer) return writer;

  const std::string bytes = compact_json(message);
  auto event = latching(*this, admit_event(frame::Origin::harness, frame::EventKind::intervention(), byte_view(bytes),
                                           CidSet{invocation}, {}, 1));
  if (!event) return std::unexpected(std::move(event.error()));
  return append(journal::ToolCall{invocation, ToolResolved{event->cid}});
}

// The first pass only gathers the open slots of the latest batch and journals nothing. If no slot
// is open, nothing is journalled and no writer check is made.
std::expected<std::vector<json::Value>, HarnessError> Session::interrupt_tool_batch(std::string_view reason) {
  if (append_failed_) return std::unexpected(latch_error());
  std::vector<Cid> open;
  for (const Cid& invocation : latest_batch(facts_)) {
    auto slot = find_tool_slot(invocation);
    if (!slot) return std::unexpected(std::move(slot.error()));
    if ((*slot)->open()) open.push_back(invocation);
  }
  // Each notice is admitted before the next is built, so every slot before
  // it is closed when its order is checked.
  for (const Cid& invocation : open) {
    auto slot = find_tool_slot(invocation);
    if (!slot) return std::unexpected(std::move(slot.error()));
    // Each recovery notice is built from the slot and the reason, then checked for delivery order
    // like an ordinary delivery.
    auto notice = tool_recovery_notice(facts_, **slot, reason);
    if (!notice) return std::unexpected(std::move(notice.error()));
    if (auto ordered = check_delivery_order(facts_, **slot, *notice); !ordered)
      return std::unexpected(std::move(ordered.error()));
    // The closing links supply the parents and sources of the depth-1 notice event.
    ClosingLinks links = closing_links(facts_.events, **slot);
    if (auto writer = ensure_writer_before_effects(*this); !writer) return std::unexpected(std::move(writer.error()));

    const std::string bytes = compact_json(*notice);
    auto event = latching(*this, admit_event(frame::Origin::harness, frame::EventKind::intervention(),
                                             byte_view(bytes), std::move(links.parents), std::move(links.sources), 1));
    if (!event) return std::unexpected(std::move(event.error()));
    if (auto appended = append(journal::ToolCall{invocation, ToolClosed{event->cid, std::string(reason)}}); !appended)
      return std::unexpected(std::move(appended.error()));
  }
  // On success the caller gets the transcript messages rebuilt from the journal.
  return restored_messages();
}

// The output must be named. It becomes a depth-0 tool observation, parented on the current reply
// when there is one and parentless otherwise. No open-batch or writer check is made.
std::expected<Cid, HarnessError> Session::retain_tool_output(std::string_view name,
                                                             std::span<const std::uint8_t> bytes) {
  if (name.empty()) return std::unexpected(HarnessError::integrity("tool output requires a name"));
  CidSet parents;
  if (facts_.current_reply) parents.insert(*facts_.current_reply);
  auto event = admit_event(frame::Origin::tool, frame::EventKind::observation(), bytes, std::move(parents), {}, 0);
  if (!event) return std::unexpected(std::move(event.error()));
  if (auto appended = append(journal::ToolOutput{event->cid, std::string(name)}); !appended)
    return std::unexpected(std::move(appended.error()));
  return event->cid;
}

}  // namespace vorn::harness
