/*
 * Checks the records that carry a turn: observations, interventions, replies, model messages,
 * verdicts, failures, control outcomes and request interventions. Each admits its event with
 * `verify_event_admission`, checks origin, kind and parents against the facts, and writes to
 * `accepted` only after passing. A reply links back to its request through the projection entries
 * gathered by `dispatched_entry_events`. The reply becomes current and unadjudicated until a
 * verdict, failure, tool batch or outcome erases it. `verify_outcome` reads the outcomes and
 * verdicts recorded earlier to decide which control outcome may come next.
 */
#include "agent-harness/src/verifier_turn_rules.hpp"

#include "agent-harness/src/event_admission.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/record_memo.hpp"
#include "agent-harness/src/record_predicates.hpp"
#include "agent-harness/src/request_replay.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "platform/json/member.hpp"
#include "platform/json/reader.hpp"

namespace vorn::harness {
namespace {

using frame::EventNode;
using frame::Origin;
using Tag = frame::EventKind::Tag;

HarnessError integrity(const char* text) { return HarnessError::integrity(text); }

bool is_model_observation(const frame::EventBody& body) {
  return body.origin == Origin::model && body.kind.tag == Tag::observation;
}

// The events a request put before the model, in CID order.
std::expected<CidSet, HarnessError> dispatched_entry_events(const JournalView& journal, const RequestRecord& request) {
  // Entries naming the same event collapse into one member of the set.
  auto projection = load_projection(journal.store, journal.memo, request.projection);
  if (!projection) return std::unexpected(std::move(projection.error()));
  CidSet events;
  for (const Entry& entry : (*projection)->entries) events.insert(entry.event);
  return events;
}

// Observation and intervention records differ only in the kinds they may name.
std::expected<void, HarnessError> verify_named_event(VerifierContext& context, const Cid& event, bool observation) {
  auto node = verify_event_admission(context, event);
  if (!node) return std::unexpected(std::move(node.error()));
  const frame::EventBody& body = node->payload;
  // An observation record accepts the observation or elision tags; an intervention record accepts
  // only the intervention tag.
  const bool labelled = observation ? body.kind.tag == Tag::observation || body.kind.tag == Tag::elision
                                    : body.kind.tag == Tag::intervention;
  if (!labelled) return std::unexpected(integrity("journal record relabels the event operation"));
  // Only an operator observation, not an elision, counts as a new prompt and resets
  // `operator_root` to the event's root.
  if (observation && body.origin == Origin::operator_ && body.kind.tag == Tag::observation) {
    // A new operator prompt cannot arrive while tool calls are still unsettled.
    if (auto closed = ensure_no_open_tool_batch(context.facts); !closed) return closed;
    context.accepted.operator_root = body.root;
  }
  context.accepted.events.insert_or_assign(event, std::move(*node));
  return {};
}

// Every slot of the reply's batch is settled: the operator may be awaited
// without a question verdict.
bool tool_batch_complete(const JournalFacts& facts, const Cid& reply) {
  // Returns false when the reply has no slots at all, or when any of its slots is still open. For
  // example, two slots with one settled and one queued gives false.
  bool any = false;
  for (const auto& [invocation, slot] : facts.tool_slots) {
    if (slot.reply != reply) continue;
    if (slot.open()) return false;
    any = true;
  }
  return any;
}

// Only continue or tool_dispatch may be followed, and only by incomplete, cancelled or failed. So
// continue then failed passes, while continue then continue, or deliver then anything, is refused.
bool may_follow(ControlOutcome previous, ControlOutcome next) {
  const bool reopenable = previous == ControlOutcome::continue_ || previous == ControlOutcome::tool_dispatch;
  const bool ending =
      next == ControlOutcome::incomplete || next == ControlOutcome::cancelled || next == ControlOutcome::failed;
  return reopenable && ending;
}

}  // namespace

std::expected<void, HarnessError> verify_observation(VerifierContext& context, const journal::Observation& record) {
  return verify_named_event(context, record.event, true);
}

std::expected<void, HarnessError> verify_intervention(VerifierContext& context, const journal::Intervention& record) {
  return verify_named_event(context, record.event, false);
}

std::expected<void, HarnessError> verify_reply(VerifierContext& context, const journal::Reply& record) {
  // The request must be recorded before its reply; replay of the request is not checked here.
  if (!context.facts.requests.contains(record.request))
    return std::unexpected(integrity("reply names an unrecorded request"));
  auto node = verify_event_admission(context, record.event);
  if (!node) return std::unexpected(std::move(node.error()));
  if (!is_model_observation(node->payload)) return std::unexpected(integrity("reply is not a model observation"));
  auto request = load_request_record(context.store, context.memo, record.request);
  if (!request) return std::unexpected(std::move(request.error()));
  auto dispatched = dispatched_entry_events(context, **request);
  if (!dispatched) return std::unexpected(std::move(dispatched.error()));
  // Every event the projection put before the model must be among the reply's parents; extra
  // parents are allowed.
  if (links_outside_set(*dispatched, node->parents))
    return std::unexpected(integrity("reply omits dispatched antecedents"));

  JournalFacts& accepted = context.accepted;
  accepted.dispatched_events.insert(dispatched->begin(), dispatched->end());
  accepted.events.insert_or_assign(record.event, std::move(*node));
  // The reply stays unadjudicated until a verdict, failure, batch or outcome erases it, and
  // becomes the reply a tool batch must name.
  accepted.unadjudicated_replies.insert(record.event);
  accepted.replies.insert(record.event);
  accepted.current_reply = record.event;
  return {};
}

std::expected<void, HarnessError> verify_model_message(VerifierContext& context, const journal::ModelMessage& record) {
  const JournalFacts& facts = context.facts;
  if (auto closed = ensure_no_open_tool_batch(facts); !closed) return closed;
  auto node = verify_event_admission(context, record.event);
  if (!node) return std::unexpected(std::move(node.error()));
  // Admission has just read and verified this payload, so the memo usually answers.
  auto bytes = read_source_verified(context.store, &context.memo, node->payload.payload);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto payload = json::parse(**bytes);
  if (!payload) return std::unexpected(json_error_to_integrity(payload.error()));

  const json::Value* content = json::object_member(*payload, "content");
  const bool assistant_text = json::member_is(*payload, "role", "assistant") && content && content->is_string();
  // Being listed in `answered_replies` limits each reply to one model message. The message must
  // also be a model observation parented on the reply, with `role` "assistant" and string
  // `content`.
  if (facts.answered_replies.contains(record.reply) || !facts.replies.contains(record.reply) ||
      !is_model_observation(node->payload) || !node->parents.contains(record.reply) || !assistant_text)
    return std::unexpected(integrity("model message lacks its observed reply or assistant text"));

  JournalFacts& accepted = context.accepted;
  accepted.events.insert_or_assign(record.event, std::move(*node));
  accepted.answered_replies.insert(record.reply);
  accepted.context_events.push_back(record.event);
  accepted.transcript_events.push_back(record.event);
  return {};
}

std::expected<void, HarnessError> verify_verdict(VerifierContext& context, const journal::Verdict& record) {
  if (!context.facts.unadjudicated_replies.contains(record.reply))
    return std::unexpected(integrity("verdict requires an unadjudicated reply"));
  auto node = verify_event_admission(context, record.event);
  if (!node) return std::unexpected(std::move(node.error()));
  // The event's kind must be the one derived from the recorded verdict, so a record cannot claim a
  // different verdict than its event.
  if (node->payload.kind != frame::EventKind::of_verdict(record.verdict) || !node->parents.contains(record.reply))
    return std::unexpected(integrity("verdict names another observation"));

  JournalFacts& accepted = context.accepted;
  accepted.events.insert_or_assign(record.event, std::move(*node));
  accepted.unadjudicated_replies.erase(record.reply);
  // Stored per reply, for `verify_outcome` to require question or answer verdicts.
  accepted.verdicts.insert_or_assign(record.reply, record.verdict);
  return {};
}

std::expected<void, HarnessError> verify_failure(VerifierContext& context, const journal::Failure& record) {
  if (!context.facts.unadjudicated_replies.contains(record.reply))
    return std::unexpected(integrity("failure requires an unadjudicated reply"));
  auto node = verify_event_admission(context, record.event);
  if (!node) return std::unexpected(std::move(node.error()));
  // Needs only a harness origin and the reply as a parent.
  if (node->payload.origin != Origin::harness || !node->parents.contains(record.reply))
    return std::unexpected(integrity("failure is not parented on its reply"));

  JournalFacts& accepted = context.accepted;
  accepted.events.insert_or_assign(record.event, std::move(*node));
  accepted.unadjudicated_replies.erase(record.reply);
  return {};
}

std::expected<void, HarnessError> verify_outcome(VerifierContext& context, const journal::Outcome& record) {
  const JournalFacts& facts = context.facts;
  const auto reply = facts.events.find(record.reply);
  // The reply must still be known as a model observation in the facts, not merely listed in
  // `replies`.
  if (!facts.replies.contains(record.reply) || reply == facts.events.end() ||
      !is_model_observation(reply->second.payload))
    return std::unexpected(integrity("control outcome requires a recorded model reply"));

  const auto previous = facts.outcomes.find(record.reply);
  // The tool-batch seam: the batch family sets tool_dispatch and settles the slots.
  const bool operator_wait = record.control == ControlOutcome::await_operator && previous != facts.outcomes.end() &&
                             previous->second == ControlOutcome::tool_dispatch &&
                             tool_batch_complete(facts, record.reply);
  // Otherwise an existing outcome must allow the next one. For example, tool_dispatch then
  // await_operator with a queued slot fails here, because the batch is incomplete and
  // await_operator is not an ending outcome.
  if (!operator_wait && previous != facts.outcomes.end() && !may_follow(previous->second, record.control))
    return std::unexpected(integrity("reply already has a terminal control outcome"));

  auto node = verify_event_admission(context, record.event);
  if (!node) return std::unexpected(std::move(node.error()));
  // An operator wait reached through a settled batch must also be an intervention, since it
  // carries no question verdict.
  if (!node->parents.contains(record.reply) || node->payload.origin != Origin::harness ||
      (operator_wait && node->payload.kind.tag != Tag::intervention))
    return std::unexpected(integrity("control outcome has no model observation source"));

  const auto verdict = facts.verdicts.find(record.reply);
  const auto verdict_is = [&](frame::VerdictKind kind) { return verdict != facts.verdicts.end() && verdict->second == kind; };
  switch (record.control) {
    case ControlOutcome::tool_dispatch:
      // tool_dispatch is set only by `verify_tool_batch`, never by an outcome record.
      return std::unexpected(integrity("tool dispatch requires a lifecycle batch"));
    case ControlOutcome::await_operator:
      if (!operator_wait && !verdict_is(frame::VerdictKind::question))
        return std::unexpected(integrity("awaiting operator requires a question verdict"));
      break;
    case ControlOutcome::deliver:
      if (!verdict_is(frame::VerdictKind::answer))
        return std::unexpected(integrity("delivery requires an admitted answer verdict"));
      break;
    case ControlOutcome::continue_:
    case ControlOutcome::incomplete:
    case ControlOutcome::cancelled:
    case ControlOutcome::failed:
      break;
  }

  JournalFacts& accepted = context.accepted;
  accepted.events.insert_or_assign(record.event, std::move(*node));
  accepted.unadjudicated_replies.erase(record.reply);
  // Overwrites any earlier outcome, so `may_follow` then judges against this newest one.
  accepted.outcomes.insert_or_assign(record.reply, record.control);
  return {};
}

std::expected<void, HarnessError> verify_request_intervention(VerifierContext& context,
                                                              const journal::RequestIntervention& record) {
  // Unlike the other refusals in this file, an unrecorded request is reported as an access error.
  if (!context.facts.requests.contains(record.request))
    return std::unexpected(HarnessError::access("intervention has no admitted request"));
  auto request = load_request_record(context.store, context.memo, record.request);
  if (!request) return std::unexpected(std::move(request.error()));
  // The request must still replay to its committed body before its intervention is considered.
  if (auto replayed = check_request_replay(context.store, **request, &context.memo); !replayed)
    return std::unexpected(std::move(replayed.error()));
  auto dispatched = dispatched_entry_events(context, **request);
  if (!dispatched) return std::unexpected(std::move(dispatched.error()));
  auto node = verify_event_admission(context, record.event);
  if (!node) return std::unexpected(std::move(node.error()));
  const frame::EventBody& body = node->payload;
  // Parents must equal exactly the dispatched entry events, with no sources, so the intervention
  // names everything the request showed the model and nothing else.
  if (body.origin != Origin::harness || body.kind.tag != Tag::intervention || !body.sources.empty() ||
      node->parents != *dispatched)
    return std::unexpected(integrity("request intervention has invalid provenance or antecedents"));

  context.accepted.events.insert_or_assign(record.event, std::move(*node));
  return {};
}

}  // namespace vorn::harness
