/*
 * Checks that appending a journal record which contradicts the open turn is refused, and that
 * records the turn does accept update the session's journal facts. Each refusal case starts from a
 * fresh `open_turn()` and builds one record from events made by `admitted` (stored as the session
 * would admit them) or `forged` (stored exactly as given). It then appends the record and compares
 * the outcome text exactly. After a refusal the journal length and event set must be unchanged and
 * `append_failed()` must report true. The second test walks an accepted sequence (request
 * intervention, model text, a new operator prompt, a verdict) and reads the facts after each step.
 */
#include "agent-harness/src/verifier_turn_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent-harness/tests/turn_fixtures.hpp"

namespace vorn::harness {
namespace {

using frame::EventKind;
using frame::Origin;
using frame::VerdictKind;
using namespace vorn::harness::testing;

// An event stored exactly as described, as a forged or foreign journal would hold it.
Cid forged(OpenTurn& turn, const Cid& root, Origin origin, std::string_view payload, CidSet parents) {
  // The payload bytes go into the store as source material, and the event refers to them by CID;
  // `value()` assumes the put succeeds.
  const Cid material = turn.session.store().put_source(byte_view(payload)).value();
  // A harness origin selects the intervention kind and 1 in the body's last field; every other
  // origin gets observation and 0.
  const bool harness = origin == Origin::harness;
  // The occurrence is the current journal length, so the event claims the next journal position.
  // The root is taken as given rather than checked, which lets cases plant a root other than the
  // active one.
  return store_event_node(
      turn.session,
      frame::EventNode{frame::EventBody{root, origin, harness ? EventKind::intervention() : EventKind::observation(),
                                        material, turn.session.journal_len(), {}, harness ? 1u : 0u},
                       std::move(parents)});
}

// Each case pairs the exact refusal text with a builder of one contradicting record. Distinct
// faults can share a text, so some texts repeat.
TEST(VerifierTurnRules, RecordsThatContradictTheTurnAreRefusedAndLatch) {
  using Make = std::function<JournalRecord(OpenTurn&)>;
  const std::pair<std::string, Make> cases[] = {
      {"frame integrity: journal record relabels the event operation",
       [](OpenTurn& t) {
         // A harness intervention wrapped as an Observation record; the next case does the reverse
         // with a model observation wrapped as an Intervention.
         return journal::Observation{admitted(t.session, Origin::harness, EventKind::intervention(), "x", {t.prompt})};
       }},
      {"frame integrity: journal record relabels the event operation",
       [](OpenTurn& t) { return journal::Intervention{admitted(t.session, Origin::model, EventKind::observation(), "x", {t.reply})}; }},
      {"frame integrity: reply names an unrecorded request",
       [](OpenTurn& t) {
         // The request CID names something the journal never recorded.
         return journal::Reply{admitted(t.session, Origin::model, EventKind::observation(), "r", {t.prompt}),
                               record_cid("no request")};
       }},
      {"frame integrity: reply omits dispatched antecedents",
       [](OpenTurn& t) {
         // The event has no parents, so it omits the dispatched prompt.
         return journal::Reply{admitted(t.session, Origin::model, EventKind::observation(), "r", {}), t.request.request};
       }},
      {"frame integrity: reply is not a model observation",
       [](OpenTurn& t) {
         // Origin is tool where the rule wants a model observation.
         return journal::Reply{admitted(t.session, Origin::tool, EventKind::observation(), "r", {t.prompt}),
                               t.request.request};
       }},
      {"frame integrity: model message lacks its observed reply or assistant text",
       [](OpenTurn& t) {
         // The role is user, so this is not assistant text.
         return journal::ModelMessage{
             admitted(t.session, Origin::model, EventKind::observation(), R"({"content":"x","role":"user"})", {t.reply}),
             t.reply};
       }},
      {"frame integrity: model message lacks its observed reply or assistant text",
       [](OpenTurn& t) {
         // The role is assistant, but the content is an empty array with no text.
         return journal::ModelMessage{admitted(t.session, Origin::model, EventKind::observation(),
                                               R"({"content":[],"role":"assistant"})", {t.reply}),
                                      t.reply};
       }},
      {"frame integrity: model message lacks its observed reply or assistant text",
       [](OpenTurn& t) {
         // The text of a reply that already has its text.
         t.session.record_model_message(t.reply, "first").value();
         // The reply already got its text from `record_model_message`, so a second text is
         // refused.
         return journal::ModelMessage{admitted(t.session, Origin::model, EventKind::observation(),
                                               R"({"content":"again","role":"assistant"})", {t.reply}),
                                      t.reply};
       }},
      {"frame integrity: EOF while parsing an object at line 1 column 1",
       [](OpenTurn& t) {
         // Truncated JSON; the refusal text carries the JSON reader's own message.
         return journal::ModelMessage{admitted(t.session, Origin::model, EventKind::observation(), "{", {t.reply}),
                                      t.reply};
       }},
      {"frame integrity: verdict names another observation",
       [](OpenTurn& t) {
         // The event's kind and payload say question, while the record claims narration.
         return journal::Verdict{admitted(t.session, Origin::harness, EventKind::of_verdict(VerdictKind::question),
                                          R"("question")", {t.reply}, {t.reply}),
                                 t.reply, VerdictKind::narration};
       }},
      {"frame integrity: verdict requires an unadjudicated reply",
       [](OpenTurn& t) {
         // The verdict adjudicates the prompt, which is not a reply.
         return journal::Verdict{admitted(t.session, Origin::harness, EventKind::of_verdict(VerdictKind::answer),
                                          R"("answer")", {t.reply}, {t.reply}),
                                 t.prompt, VerdictKind::answer};
       }},
      {"frame integrity: failure is not parented on its reply",
       [](OpenTurn& t) {
         // The failure's parents hold only the prompt, not the reply it names.
         return journal::Failure{admitted(t.session, Origin::harness, EventKind::intervention(), "e", {t.prompt}),
                                 t.reply};
       }},
      {"frame integrity: control outcome requires a recorded model reply",
       [](OpenTurn& t) {
         // The outcome's source is the prompt, which is no recorded model reply.
         return journal::Outcome{admitted(t.session, Origin::harness, EventKind::intervention(), "o", {t.prompt}),
                                 t.prompt, ControlOutcome::continue_};
       }},
      {"frame integrity: control outcome has no model observation source",
       [](OpenTurn& t) {
         // It names the reply, but the event's parents hold only the prompt.
         return journal::Outcome{admitted(t.session, Origin::harness, EventKind::intervention(), "o", {t.prompt}),
                                 t.reply, ControlOutcome::continue_};
       }},
      {"frame integrity: tool dispatch requires a lifecycle batch",
       [](OpenTurn& t) {
         // With reply as both parent and extra set, the provenance checks pass; only the tool
         // dispatch is left without a batch.
         return journal::Outcome{
             admitted(t.session, Origin::harness, EventKind::intervention(), "o", {t.reply}, {t.reply}), t.reply,
             ControlOutcome::tool_dispatch};
       }},
      {"frame access denied: intervention has no admitted request",
       [](OpenTurn& t) {
         // This is the only case refused as access denied rather than integrity, because the
         // request was never admitted.
         return journal::RequestIntervention{
             record_cid("no request"),
             admitted(t.session, Origin::harness, EventKind::intervention(), "i", {t.prompt})};
       }},
      {"frame integrity: request intervention has invalid provenance or antecedents",
       [](OpenTurn& t) {
         // Two parents instead of the prompt alone.
         return journal::RequestIntervention{
             t.request.request,
             admitted(t.session, Origin::harness, EventKind::intervention(), "i", {t.prompt, t.reply})};
       }},
      {"frame integrity: request intervention has invalid provenance or antecedents",
       [](OpenTurn& t) {
         // The prompt also appears in the extra set.
         return journal::RequestIntervention{
             t.request.request, admitted(t.session, Origin::harness, EventKind::intervention(), "i", {t.prompt}, {t.prompt})};
       }},
      // Event admission: the journal position, the roots, the parents.
      {"frame integrity: event occurrence differs from its journal position",
       [](OpenTurn& t) {
         // `early` is built for the current position. Recording another intervention then moves
         // the journal on, so `early`'s occurrence is stale.
         const Cid early = admitted(t.session, Origin::harness, EventKind::intervention(), "early", {t.prompt});
         t.session.record_intervention(byte_view("between"), t.prompt).value();
         return journal::Intervention{early};
       }},
      {"frame integrity: event names a different active root",
       [](OpenTurn& t) { return journal::Intervention{forged(t, t.run_root, Origin::harness, "i", {t.prompt})}; }},
      {"frame integrity: operator event root differs from its occurrence",
       [](OpenTurn& t) { return journal::Observation{forged(t, t.run_root, Origin::operator_, "again", {})}; }},
      {"frame integrity: event reference is absent or unauthorized: " + text_of(record_cid("stranger")),
       [](OpenTurn& t) {
         // The parent CID was never stored or authorized, and the refusal text names it.
         return journal::Intervention{forged(t, t.session.root(), Origin::harness, "i", {record_cid("stranger")})};
       }},
      {"frame integrity: tool batch is incomplete; record delivery or interrupt_tool_batch before continuation",
       [](OpenTurn& t) {
         // Seeds an open batch: one invocation whose slot has a reply and nothing else. A
         // following operator prompt must then be refused until the batch is delivered or
         // interrupted.
         ToolSlot slot;
         slot.reply = t.reply;
         facts_of(t.session).tool_slots.insert_or_assign(record_cid("invocation"), slot);
         facts_of(t.session).batch_invocations.push_back(record_cid("invocation"));
         return journal::Observation{admitted(t.session, Origin::operator_, EventKind::observation(), "next", {})};
       }},
  };
  // A fresh turn per case keeps one case's failed append from affecting the next case.
  for (const auto& [expected, make] : cases) {
    OpenTurn turn = open_turn();
    const JournalRecord record = make(turn);
    // Snapshots are taken after `make`, because some builders append records of their own first.
    const std::uint64_t length = turn.session.journal_len();
    const JournalFacts facts_before = turn.session.facts();
    EXPECT_EQ(outcome(turn.session.append(record)), expected);
    EXPECT_EQ(turn.session.journal_len(), length) << expected;
    EXPECT_TRUE(turn.session.append_failed()) << expected;
    EXPECT_EQ(turn.session.facts().events, facts_before.events) << expected;
  }
}

TEST(VerifierTurnRules, WhatTheTurnAdmitsMovesItsFacts) {
  OpenTurn turn = open_turn();
  // A reference, so every check below sees the facts as they stand after the latest append.
  const JournalFacts& facts = turn.session.facts();
  // `open_turn()` leaves exactly one reply, and the prompt as the one dispatched event.
  EXPECT_EQ(facts.replies, CidLookup{turn.reply});
  EXPECT_EQ(facts.dispatched_events, CidLookup{turn.prompt});

  // A request stood in for by the harness names exactly the request's entries.
  const Cid stand_in = admitted(turn.session, Origin::harness, EventKind::intervention(), "i", {turn.prompt});
  EXPECT_EQ(outcome(turn.session.append(journal::RequestIntervention{turn.request.request, stand_in})), "success");
  EXPECT_TRUE(facts.events.contains(stand_in));

  // Recording the text marks the reply as answered and appends the text event to both the
  // transcript and the context lists.
  const Cid text = turn.session.record_model_message(turn.reply, "a").value();
  EXPECT_EQ(facts.answered_replies, CidLookup{turn.reply});
  EXPECT_EQ(facts.transcript_events.back(), text);
  EXPECT_EQ(facts.context_events.back(), text);

  // A later operator prompt opens a new root that the harness's events must then name.
  const Cid before = turn.session.root();
  // An operator observation with no parents starts a new root.
  const Cid prompt = admitted(turn.session, Origin::operator_, EventKind::observation(), "next", {});
  ASSERT_TRUE(turn.session.append(journal::Observation{prompt}));
  EXPECT_NE(turn.session.root(), before);
  // The verdict is recorded after the root changed, so its head event must carry the new root.
  ASSERT_TRUE(turn.session.record_verdict(turn.reply, VerdictKind::narration));
  EXPECT_EQ(load_event_node(turn.session.store(), head_event(turn.session)).value().payload.root, turn.session.root());
  // Adjudicating the only reply empties the unadjudicated set.
  EXPECT_TRUE(facts.unadjudicated_replies.empty());
  EXPECT_EQ(facts.verdicts.at(turn.reply), VerdictKind::narration);
}

}  // namespace
}  // namespace vorn::harness
