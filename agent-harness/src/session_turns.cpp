// The turn of a model reply: the per-turn budgets, the reply observation,
// its assistant text, its adjudication and its control outcome, and the
// replies and failures of the harness's own navigation and adjudication
// requests.

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "platform/text/read_messages.hpp"

namespace vorn::harness {
namespace {

// {"content": text, "role": "assistant"}, compact: how model text is stored.
std::string assistant_envelope(std::string_view text) {
  json::Object envelope;
  envelope.insert_or_assign("content", json::Value(text));
  envelope.insert_or_assign("role", json::Value("assistant"));
  return compact_json(json::Value(std::move(envelope)));
}

// The tool dispatch word is rejected before the lookup. Every other word maps to the outcome whose
// index matches its position in kControlOutcomeWords. An unknown word gets an error that lists the
// known words.
std::expected<ControlOutcome, HarnessError> control_outcome_of(std::string_view word) {
  // A tool dispatch needs its calls normalized into a batch first.
  if (word == kControlOutcomeWords[static_cast<std::size_t>(ControlOutcome::tool_dispatch)])
    return std::unexpected(HarnessError::integrity("tool dispatch requires normalized call records"));
  for (std::size_t i = 0; i < kControlOutcomeWords.size(); ++i)
    if (word == kControlOutcomeWords[i]) return static_cast<ControlOutcome>(i);
  return std::unexpected(HarnessError::integrity(text::read_message::unknown_variant(word, kControlOutcomeWords)));
}

}  // namespace

void Session::start_turn() {
  turn_ = TurnBudget{};
  // tool_mark records how many batch invocations existed before this turn, so later calls can be
  // counted from there.
  turn_.tool_mark = facts_.batch_invocations.size();
  // Whatever was put before the model alone (a host envelope) leaves the context.
  facts_.context_events = facts_.transcript_events;
}

void Session::account_navigation_elapsed(std::uint64_t milliseconds) { turn_.elapsed.add_milliseconds(milliseconds); }

// The request must be admitted. The reply becomes a depth-0 model observation whose parents are
// every entry of the projection that request was made from. The Reply record pairs it with its
// request.
std::expected<Cid, HarnessError> Session::record_reply(const Cid& request, std::span<const std::uint8_t> bytes) {
  if (!facts_.requests.contains(request)) return std::unexpected(HarnessError::access("reply has no admitted request"));
  auto record = load_request_record(store_, memo_, request);
  if (!record) return std::unexpected(std::move(record.error()));
  auto projection = load_projection(store_, memo_, (*record)->projection);
  if (!projection) return std::unexpected(std::move(projection.error()));
  CidSet parents;
  for (const Entry& entry : (*projection)->entries) parents.insert(entry.event);
  auto event = admit_event(frame::Origin::model, frame::EventKind::observation(), bytes, std::move(parents), {}, 0);
  if (!event) return std::unexpected(std::move(event.error()));
  if (auto appended = append(journal::Reply{event->cid, request}); !appended)
    return std::unexpected(std::move(appended.error()));
  return event->cid;
}

// Text is accepted only for a reply that is unadjudicated and not yet answered. The text is stored
// as an assistant envelope whose only parent is the reply.
std::expected<Cid, HarnessError> Session::record_model_message(const Cid& reply, std::string_view text) {
  if (!facts_.unadjudicated_replies.contains(reply) || facts_.answered_replies.contains(reply))
    return std::unexpected(HarnessError::integrity("model text requires an unadjudicated reply"));
  const std::string payload = assistant_envelope(text);
  auto event = admit_event(frame::Origin::model, frame::EventKind::observation(), byte_view(payload), CidSet{reply},
                           {}, 0);
  if (!event) return std::unexpected(std::move(event.error()));
  if (auto appended = append(journal::ModelMessage{event->cid, reply}); !appended)
    return std::unexpected(std::move(appended.error()));
  return event->cid;
}

// Any unadjudicated reply may take a verdict. The verdict's word is stored as a JSON string, and
// the event kind carries the verdict. The reply is both parent and source.
std::expected<void, HarnessError> Session::record_verdict(const Cid& reply, frame::VerdictKind verdict) {
  if (!facts_.unadjudicated_replies.contains(reply))
    return std::unexpected(HarnessError::integrity("verdict requires an unadjudicated observation"));
  // The word as a JSON string, quotes included.
  const std::string payload = compact_json(json::Value(frame::kVerdictKindWords[static_cast<std::size_t>(verdict)]));
  auto event = admit_event(frame::Origin::harness, frame::EventKind::of_verdict(verdict), byte_view(payload),
                           CidSet{reply}, CidSet{reply}, 1);
  if (!event) return std::unexpected(std::move(event.error()));
  return append(journal::Verdict{event->cid, reply, verdict});
}

// The error text is stored as raw bytes, not as JSON. The reply is its only parent, and the event
// has no sources.
std::expected<void, HarnessError> Session::record_failure(const Cid& reply, std::string_view error) {
  if (!facts_.unadjudicated_replies.contains(reply))
    return std::unexpected(HarnessError::integrity("failure requires an unadjudicated observation"));
  auto event =
      admit_event(frame::Origin::harness, frame::EventKind::intervention(), byte_view(error), CidSet{reply}, {}, 1);
  if (!event) return std::unexpected(std::move(event.error()));
  return append(journal::Failure{event->cid, reply});
}

// The word is mapped first, so an unknown or tool-dispatch word fails before any lookup. The reply
// must be an admitted model observation. The delivered text is stored as an assistant envelope,
// and the record carries the control outcome.
std::expected<void, HarnessError> Session::record_outcome(const Cid& reply, std::string_view outcome,
                                                          std::string_view delivered) {
  auto control = control_outcome_of(outcome);
  if (!control) return std::unexpected(std::move(control.error()));
  // Which outcomes the reply may still take is the verifier's to decide.
  const auto observed = facts_.events.find(reply);
  if (observed == facts_.events.end()) return std::unexpected(HarnessError::integrity("outcome observation is absent"));
  const frame::EventBody& body = observed->second.payload;
  if (body.origin != frame::Origin::model || body.kind.tag != frame::EventKind::Tag::observation)
    return std::unexpected(HarnessError::integrity("outcome must name a model observation"));
  const std::string payload = assistant_envelope(delivered);
  auto event = admit_event(frame::Origin::harness, frame::EventKind::intervention(), byte_view(payload),
                           CidSet{reply}, CidSet{reply}, 1);
  if (!event) return std::unexpected(std::move(event.error()));
  return append(journal::Outcome{event->cid, reply, *control});
}

// The request must be an admitted harness intervention. The reply inherits the request's sources,
// and its parents are those sources plus the request itself. Example: a request with sources {a,
// b} gives parents {a, b, request} and sources {a, b}.
std::expected<void, HarnessError> Session::record_auxiliary_reply(const Cid& request,
                                                                  std::span<const std::uint8_t> bytes) {
  const auto asked = facts_.events.find(request);
  if (asked == facts_.events.end() || asked->second.payload.origin != frame::Origin::harness ||
      asked->second.payload.kind.tag != frame::EventKind::Tag::intervention)
    return std::unexpected(HarnessError::integrity("navigation reply has no recorded request"));
  // The reply derives from what the request was derived from.
  CidSet sources = asked->second.payload.sources;
  CidSet parents = sources;
  parents.insert(request);
  auto event = admit_event(frame::Origin::harness, frame::EventKind::intervention(), bytes, std::move(parents),
                           std::move(sources), 1);
  if (!event) return std::unexpected(std::move(event.error()));
  return append(journal::Intervention{event->cid});
}

// The error becomes the compact object {"failure": error} and then passes through the same request
// checks as a reply.
std::expected<void, HarnessError> Session::record_auxiliary_failure(const Cid& request, std::string_view error) {
  json::Object failure;
  failure.insert_or_assign("failure", json::Value(error));
  return record_auxiliary_reply(request, byte_view(compact_json(json::Value(std::move(failure)))));
}

}  // namespace vorn::harness
