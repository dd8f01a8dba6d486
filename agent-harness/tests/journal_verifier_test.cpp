/*
 * Tests the journal verifier in two ways: through a live Session built by fresh_session, and
 * through a JournalUnderTest fixture whose verify checks one record against facts and a store the
 * test sets by hand. The helpers below write events, projections and altered request records into
 * the session's store, so each case can build a record that the verifier must either accept or
 * refuse. The refusal table checks that a refused append leaves the journal length and the facts
 * unchanged and sets append_failed. The other tests follow how context_head, provider_format, the
 * transcript and context event lists, and the accepted composition view change as records are
 * accepted.
 */
#include "agent-harness/src/journal_verifier.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/src/unit_rules.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "agent-harness/tests/session_fixtures.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "agent-harness/tests/verifier_fixtures.hpp"

namespace vorn::harness {
namespace {

using frame::EventKind;
using frame::Origin;
using namespace vorn::harness::testing;

using RecordMaker = std::function<JournalRecord(Session&)>;

// An event admitted and journalled by an observation (operator prompt) or an intervention.
Cid journal_event(Session& session, std::string_view payload, Origin origin = Origin::operator_) {
  // Harness-origin events are admitted as interventions with a trailing argument of 1, and every
  // other origin as observations with 0. This matches the planted intervention bodies in the
  // refusal table, which also carry 1.
  const bool harness = origin == Origin::harness;
  auto event = session.admit_event(origin, harness ? EventKind::intervention() : EventKind::observation(),
                                   byte_view(payload), {}, {}, harness ? 1 : 0);
  EXPECT_TRUE(event) << outcome(event);
  // The journal record kind follows the event kind, so a harness event is journalled as an
  // Intervention and any other event as an Observation.
  const JournalRecord record = harness ? JournalRecord(journal::Intervention{event->cid})
                                       : JournalRecord(journal::Observation{event->cid});
  EXPECT_EQ(outcome(session.append(record)), "success");
  return event->cid;
}

// An event node written straight into the store, bypassing the session's own admission.
Cid plant_event(Session& session, frame::EventBody body) {
  // The body is encoded with an empty second node field and stored as a canonical record, without
  // going through admit_event. This lets a case forge a seq or a root that the session would never
  // admit, and the verifier meets it only when an appended record names its cid.
  return put_canonical_record(session.store(), frame::encode_event_node(frame::EventNode{std::move(body), {}}))
      .value();
}

// Stores the template source {"messages":[]} and then a projection for the JSON messages renderer
// over that template with the given entries. With no entries it is the empty projection that later
// tests show clears context_events.
Cid stored_projection(Session& session, std::vector<Entry> entries) {
  const Cid template_cid = session.store().put_source(byte_view(std::string_view(R"({"messages":[]})"))).value();
  return put_projection_record(session.store(),
                               Projection{1, std::string(kJsonMessagesRenderer), "messages", template_cid,
                                          std::move(entries)})
      .value();
}

// Loads an already recorded request, changes only its format and stores the result as a new
// record. The session's journal is untouched; the returned cid is only something to append.
Cid stored_request_with_format(Session& session, const Cid& request, std::string_view format) {
  RequestRecord record = load_request_record(session.store(), request).value();
  record.format = format;
  return store_request_record(session.store(), record).value();
}

// Each row pairs the exact outcome text with a maker for the record to append. Two rows share one
// expected text because the same refusal is reached by two different routes.
TEST(JournalVerifier, RecordsTheRunCannotAcceptAreRefusedAndLatchTheSession) {
  // Each builds, in a session holding one recorded "openai" request, the record to append.
  const auto request = [](Session& session) { return Cid(session.facts().last_request.value()); };
  const std::pair<std::string, RecordMaker> cases[] = {
      {"frame integrity: nested run record",
       [](Session& session) { return JournalRecord(journal::Run{2, session.config(), session.root()}); }},
      {"frame integrity: request replay differs from dispatch commitment",
       [&](Session& session) {
         RequestRecord record = load_request_record(session.store(), request(session)).value();
         // Replacing the commitment with the source "{}" makes the stored request no longer match
         // what was dispatched, while its format and projection stay valid.
         record.commitment = session.store().put_source(byte_view(std::string_view("{}"))).value();
         return JournalRecord(journal::Request{store_request_record(session.store(), record).value()});
       }},
      {"frame access denied: provider format changed within the session",
       [&](Session& session) {
         // The session is pinned to "openai" by the request recorded earlier, so changing to
         // "anthropic" partway through the session is refused.
         return JournalRecord(journal::Request{stored_request_with_format(session, request(session), "anthropic")});
       }},
      {"frame integrity: request names an unrecorded projection",
       [&](Session& session) {
         RequestRecord record = load_request_record(session.store(), request(session)).value();
         // The projection is stored but was never journalled, so the request names a projection
         // the facts do not hold.
         record.projection = stored_projection(session, {});
         return JournalRecord(journal::Request{store_request_record(session.store(), record).value()});
       }},
      {"frame access denied: resume contract mismatch",
       [](Session& session) { return JournalRecord(journal::Resume{session.run(), "local-session"}); }},
      {"frame access denied: resume contract mismatch",
       [](Session& session) { return JournalRecord(journal::Resume{session.head(), "local-sessioN"}); }},
      {"frame integrity: projection names unadmitted event",
       [](Session& session) {
         // A cid that no event record in the store carries, used as a projection entry.
         const Cid unknown = record_cid("never admitted");
         const Cid source = frame::cid_for_raw_bytes(byte_view(std::string_view("{}")));
         return JournalRecord(journal::Projection{stored_projection(session, {Entry{unknown, source, "user", {}}})});
       }},
      {"frame integrity: projection substituted an event's material",
       [](Session& session) {
         const Cid event = session.facts().context_events.front();
         // Keeps the first context event but points its entry at other stored source material, so
         // the projection presents that event with bytes it never carried.
         const Cid other = session.store().put_source(byte_view(std::string_view(R"({"content":"hj","role":"user"})"))).value();
         return JournalRecord(journal::Projection{stored_projection(session, {Entry{event, other, "user", {0, 29}}})});
       }},
      {"frame integrity: transcript event is absent",
       [](Session&) { return JournalRecord(journal::Transcript{{record_cid("never admitted")}}); }},
      {"frame integrity: event occurrence differs from its journal position",
       [](Session& session) {
         // The seq is set one past journal_len(). The next case uses journal_len() itself and is
         // refused for its root instead, which shows that journal_len() is the position the
         // appended record takes.
         frame::EventBody body{session.root(), Origin::harness, EventKind::intervention(),
                               session.store().put_source(byte_view(std::string_view("x"))).value(),
                               session.journal_len() + 1, {}, 1};
         return JournalRecord(journal::Intervention{plant_event(session, body)});
       }},
      {"frame integrity: event names a different active root",
       [](Session& session) {
         const frame::EventBody& prompt = session.facts().events.at(session.facts().context_events.front()).payload;
         frame::EventBody body{prompt.root, Origin::harness, EventKind::intervention(), prompt.payload,
                               session.journal_len(), {}, 1};
         // Builds a new operator_prompt root over the same payload, so the only thing that differs
         // from the active root is the root cid itself.
         body.root = put_root_record(session.store(), frame::RootEvent{frame::RootKind::operator_prompt,
                                                                       prompt.payload, 99})
                         .value();
         return JournalRecord(journal::Intervention{plant_event(session, body)});
       }},
      {"frame integrity: operator event root differs from its occurrence",
       [](Session& session) {
         const frame::EventBody& prompt = session.facts().events.at(session.facts().context_events.front()).payload;
         frame::EventBody body = prompt;
         body.seq = session.journal_len();  // its root records the earlier occurrence
         return JournalRecord(journal::Observation{plant_event(session, body)});
       }},
  };
  for (const auto& [expected, make] : cases) {
    // Every case starts from a fresh session with one "openai" request recorded, so no case sees
    // records stored by another.
    Session session = fresh_session();
    ASSERT_TRUE(session.record_request(json_of(R"({"messages":"hi","model":"m"})"), "openai"));
    const JournalRecord record = make(session);
    // Snapshots of the facts and the length taken before the append; a refusal must leave both
    // exactly as they were and must set the append_failed latch.
    const JournalFacts facts = session.facts();
    const std::uint64_t length = session.journal_len();
    EXPECT_EQ(outcome(session.append(record)), expected);
    EXPECT_EQ(session.journal_len(), length);
    EXPECT_TRUE(session.facts() == facts) << expected;
    EXPECT_TRUE(session.append_failed()) << expected;
  }
}

// Even with the head and the matching contract string, a hermetic config that has admitted inputs
// is refused a resume.
TEST(JournalVerifier, AHermeticRunCannotBeResumed) {
  JournalUnderTest journal;
  journal.config.hermetic = true;
  journal.config.admitted_inputs = {"input"};
  EXPECT_EQ(outcome(journal.verify(journal::Resume{journal.head, "local-session"})),
            "frame access denied: resume contract mismatch");
}

TEST(JournalVerifier, TheCompositionFormatNeverMovesTheProviderPin) {
  Session session = fresh_session();
  // The first request pins provider_format to "openai"; the next request, stored with the
  // composition format, must leave that pin unchanged.
  const RequestCommit first = session.record_request(json_of(R"({"messages":"hi","model":"m"})"), "openai").value();
  const Cid head = session.head();
  ASSERT_EQ(outcome(session.append(journal::Request{
                stored_request_with_format(session, first.request, "composition-context-v1")})),
            "success");
  EXPECT_EQ(session.facts().provider_format, "openai");
  EXPECT_NE(session.facts().context_head, head) << "a request without a composition changes the context";
  EXPECT_EQ(session.facts().context_head, session.head());
}

TEST(JournalVerifier, TheContextHeadFollowsRecordsThatChangeWhatTheModelSees) {
  // context_head starts empty, and each journalled event below moves it to the new head.
  Session session = fresh_session();
  EXPECT_EQ(session.facts().context_head, std::nullopt);
  journal_event(session, "first");
  journal_event(session, "second");
  const Cid second = session.head();
  EXPECT_EQ(session.facts().context_head, second);
  ASSERT_EQ(outcome(session.append(journal::Resume{second, "local-session"})), "success");
  EXPECT_EQ(session.facts().context_head, second) << "a resume changes nothing the model sees";

  // A decision governing the context: re-projecting its own result is no change.
  JournalFacts& facts = facts_of(session);
  const Cid after = stored_projection(session, {});
  Decision decision;
  decision.root = facts.operator_root;
  decision.context_revision = facts.context_head;
  decision.after = after;
  const Cid decision_cid = record_cid("decision");
  facts.decisions[decision_cid] = decision;
  facts.accepted_decision = decision_cid;
  // The view returns a pointer into the decisions map, so the test can compare addresses.
  ASSERT_EQ(accepted_composition_view(facts), &facts.decisions[decision_cid]);
  // Appending the projection that the decision produced leaves context_head at the second event,
  // but still empties context_events, because that projection has no entries.
  ASSERT_EQ(outcome(session.append(journal::Projection{after})), "success");
  EXPECT_EQ(session.facts().context_head, second);
  EXPECT_TRUE(session.facts().context_events.empty());

  // Once the context moved, the same projection is a change.
  journal_event(session, "third", Origin::harness);
  EXPECT_EQ(accepted_composition_view(session.facts()), nullptr);
  ASSERT_EQ(outcome(session.append(journal::Projection{after})), "success");
  EXPECT_EQ(session.facts().context_head, session.head());
}

TEST(JournalVerifier, TheGoverningDecisionLapsesWhenAnythingItWasMadeAgainstMoves) {
  // For the view to return a decision, accepted_decision must name an entry in decisions, and that
  // entry's root, context revision and pin revision must all equal the current facts.
  JournalFacts facts;
  facts.operator_root = record_cid("root");
  facts.context_head = record_cid("context");
  facts.pin_revision = record_cid("pins");
  Decision decision;
  decision.root = facts.operator_root;
  decision.context_revision = facts.context_head;
  decision.pin_revision = facts.pin_revision;
  const Cid cid = record_cid("decision");
  facts.decisions[cid] = decision;
  EXPECT_EQ(accepted_composition_view(facts), nullptr) << "nothing accepted";
  facts.accepted_decision = record_cid("unknown decision");
  EXPECT_EQ(accepted_composition_view(facts), nullptr) << "accepted but unknown";
  facts.accepted_decision = cid;
  EXPECT_EQ(accepted_composition_view(facts), &facts.decisions[cid]);

  const std::pair<const char*, std::function<void(JournalFacts&)>> moves[] = {
      {"new operator root", [](JournalFacts& f) { f.operator_root = record_cid("root 2"); }},
      {"pins revised", [](JournalFacts& f) { f.pin_revision = std::nullopt; }},
      {"context moved", [](JournalFacts& f) { f.context_head = record_cid("context 2"); }},
  };
  // Each move is applied to a copy of the facts, so every case differs from the accepted state in
  // exactly one field.
  for (const auto& [name, move] : moves) {
    JournalFacts moved = facts;
    move(moved);
    EXPECT_EQ(accepted_composition_view(moved), nullptr) << name;
  }
}

TEST(JournalVerifier, TranscriptsAdmitOnlyMessagesAndTypedItems) {
  // Rows show what is accepted: a "type" of "message" or "function_call_output", or any string
  // role whatever its content. What is refused: an unlisted type, a numeric role, a JSON array,
  // and unparsable text, which surfaces the parser's own message.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"type":"message"})", "success"},
      {R"({"role":"anything","content":1})", "success"},
      {R"({"type":"function_call_output","output":"x"})", "success"},
      {R"({"type":"image"})", "frame integrity: transcript message has no admitted role or item type"},
      {R"({"role":1})", "frame integrity: transcript message has no admitted role or item type"},
      {R"([{"role":"user"}])", "frame integrity: transcript message has no admitted role or item type"},
      {R"({"role":)", "frame integrity: EOF while parsing a value at line 1 column 8"},
  };
  for (const auto& [payload, expected] : cases) {
    JournalUnderTest journal;
    const Cid event = journal.known_event(payload);
    // The same event is listed twice; when accepted, both copies are kept, in order, in
    // transcript_events and in context_events.
    EXPECT_EQ(outcome(journal.verify(journal::Transcript{{event, event}})), expected) << payload;
    if (expected == "success") {
      EXPECT_EQ(journal.facts.transcript_events, (std::vector<Cid>{event, event}));
      EXPECT_EQ(journal.facts.context_events, (std::vector<Cid>{event, event}));
    }
  }
}

TEST(JournalVerifier, AUnitIsMintedAgainFromItsSourceBeforeItIsKnown) {
  JournalUnderTest journal;
  const std::string_view material = "hello world";
  const Cid source = journal.store.put_source(byte_view(material)).value();
  const Cid root = put_root_record(journal.store, frame::RootEvent{frame::RootKind::harness_event, source, 0}).value();
  // Mints an elision unit over the first five bytes of the source material, tied to a
  // harness_event root. The stored derivation is what the verifier must mint again before it
  // records the unit.
  const frame::RawUnit unit =
      frame::mint_elision_unit(frame::DerivationOp::elide, byte_view(material), 0, 5, root).value();
  const Cid cid = put_derivation_record(journal.store, unit.derivation()).value();
  ASSERT_EQ(outcome(journal.verify(journal::Unit{cid})), "success");
  EXPECT_EQ(journal.facts.units.at(cid), unit);
  // An accepted unit also moves context_head to the fixture's head.
  EXPECT_EQ(journal.facts.context_head, journal.head);

  // A derivation whose selection names other bytes than its span holds.
  frame::Derivation forged = unit.derivation();
  // The elided cid is replaced with that of "world", which are not the bytes the span covers, so
  // minting again from the source gives a different selection.
  forged.elided = frame::cid_for_raw_bytes(byte_view(std::string_view("world")));
  const Cid forged_cid = put_derivation_record(journal.store, forged).value();
  EXPECT_EQ(outcome(journal.verify(journal::Unit{forged_cid})), "frame integrity: unit source substitution");
  // A refused unit is not added to facts.units.
  EXPECT_FALSE(journal.facts.units.contains(forged_cid));
}

TEST(JournalVerifier, EmptyProjectionsAndTranscriptsEmptyTheContext) {
  JournalUnderTest journal;
  const Cid event = journal.known_event(R"({"content":"a","role":"user"})");
  journal.facts.context_events = journal.facts.transcript_events = {event};
  const Cid template_cid = journal.store.put_source(byte_view(std::string_view(R"({"messages":[]})"))).value();
  const Projection nothing{1, std::string(kJsonMessagesRenderer), "messages", template_cid, {}};
  const Cid empty = put_projection_record(journal.store, nothing).value();
  // An empty projection clears context_events but leaves transcript_events; only the empty
  // Transcript below clears the transcript.
  ASSERT_EQ(outcome(journal.verify(journal::Projection{empty})), "success");
  EXPECT_TRUE(journal.facts.context_events.empty());
  EXPECT_FALSE(journal.facts.transcript_events.empty());
  ASSERT_EQ(outcome(journal.verify(journal::Transcript{})), "success");
  EXPECT_TRUE(journal.facts.transcript_events.empty());
}

}  // namespace
}  // namespace vorn::harness
