/*
 * Exercises the turn-level rules of a session. A reply needs an admitted request. Each reply is
 * adjudicated once, through a verdict, a failure, model text or a control outcome. Outcome words
 * are parsed before anything is stored, and control outcomes are gated by the verdict and cannot
 * follow a terminal one. OpenTurn supplies a session with a prompt, a request and a pending reply.
 * Refusals from the session's own checks leave the journal and latch untouched, while refusals
 * from the verifier latch append_failed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "agent-harness/tests/turn_fixtures.hpp"

namespace vorn::harness {
namespace {

using frame::VerdictKind;
using namespace vorn::harness::testing;

TEST(SessionTurns, AReplyNeedsAnAdmittedRequestAndDescendsFromItsEntries) {
  OpenTurn turn = open_turn();
  const std::uint64_t length = turn.session.journal_len();
  // An unknown request is refused as an access denial before anything is appended.
  EXPECT_EQ(outcome(turn.session.record_reply(record_cid("no request"), byte_view("x"))),
            "frame access denied: reply has no admitted request");
  EXPECT_EQ(turn.session.journal_len(), length);
  EXPECT_FALSE(turn.session.append_failed());

  const frame::EventNode reply = load_event_node(turn.session.store(), turn.reply).value();
  // The reply descends from the request's entries, here only the prompt, and is marked as a model
  // observation.
  EXPECT_EQ(reply.parents, CidSet{turn.prompt});
  EXPECT_EQ(reply.payload.origin, frame::Origin::model);
  EXPECT_EQ(turn.session.facts().current_reply, turn.reply);
  // A fresh reply becomes the current one and waits for adjudication.
  EXPECT_TRUE(turn.session.facts().unadjudicated_replies.contains(turn.reply));

  // A request that put nothing before the model gives a reply with no
  // parents; empty bytes are an observation of empty material.
  const RequestCommit empty = turn.session.record_request(json_of(R"({"messages":[]})"), "openai").value();
  // Empty bytes are still stored as a payload, so the reply exists with an empty payload and no
  // parents.
  const Cid bare = turn.session.record_reply(empty.request, {}).value();
  EXPECT_TRUE(load_event_node(turn.session.store(), bare).value().parents.empty());
  EXPECT_EQ(payload_of(turn.session, bare), "");
}

TEST(SessionTurns, EachAdjudicationStoresItsOwnPayload) {
  // A verdict is stored as a JSON string and a failure as its raw text. Model text and a continue
  // outcome are both stored as an assistant message object, with text escaped as JSON.
  const std::pair<std::function<void(OpenTurn&)>, std::string> cases[] = {
      {[](OpenTurn& t) { ASSERT_TRUE(t.session.record_verdict(t.reply, VerdictKind::answer)); }, R"("answer")"},
      {[](OpenTurn& t) { ASSERT_TRUE(t.session.record_verdict(t.reply, VerdictKind::question)); }, R"("question")"},
      {[](OpenTurn& t) { ASSERT_TRUE(t.session.record_failure(t.reply, "boom \"x\"")); }, R"(boom "x")"},
      {[](OpenTurn& t) { ASSERT_TRUE(t.session.record_model_message(t.reply, "té\n")); },
       R"({"content":"té\n","role":"assistant"})"},
      {[](OpenTurn& t) { ASSERT_TRUE(t.session.record_outcome(t.reply, "continue", "")); },
       R"({"content":"","role":"assistant"})"},
  };
  for (const auto& [record, payload] : cases) {
    OpenTurn turn = open_turn();
    record(turn);
    // Each record is checked through the payload of the event now at the journal's head.
    EXPECT_EQ(payload_of(turn.session, head_event(turn.session)), payload);
  }
  OpenTurn turn = open_turn();
  ASSERT_TRUE(turn.session.record_verdict(turn.reply, VerdictKind::answer));
  // The JSON string "answer" is six letters plus two quotes, which makes eight bytes.
  EXPECT_EQ(payload_of(turn.session, head_event(turn.session)).size(), 8u);
  EXPECT_EQ(turn.session.facts().verdicts.at(turn.reply), VerdictKind::answer);
}

TEST(SessionTurns, AReplyIsAdjudicatedOnceAndARefusalLeavesTheSessionUsable) {
  // After the first step, the second is refused by the session's own check.
  const std::tuple<std::function<void(OpenTurn&)>, std::function<std::string(OpenTurn&)>, std::string> cases[] = {
      {[](OpenTurn& t) { ASSERT_TRUE(t.session.record_verdict(t.reply, VerdictKind::answer)); },
       [](OpenTurn& t) { return outcome(t.session.record_verdict(t.reply, VerdictKind::narration)); },
       "frame integrity: verdict requires an unadjudicated observation"},
      {[](OpenTurn& t) { ASSERT_TRUE(t.session.record_failure(t.reply, "e")); },
       [](OpenTurn& t) { return outcome(t.session.record_failure(t.reply, "e")); },
       "frame integrity: failure requires an unadjudicated observation"},
      {[](OpenTurn& t) { ASSERT_TRUE(t.session.record_outcome(t.reply, "continue", "")); },
       [](OpenTurn& t) { return outcome(t.session.record_verdict(t.reply, VerdictKind::answer)); },
       "frame integrity: verdict requires an unadjudicated observation"},
      {[](OpenTurn& t) { ASSERT_TRUE(t.session.record_model_message(t.reply, "a")); },
       [](OpenTurn& t) { return outcome(t.session.record_model_message(t.reply, "b")); },
       "frame integrity: model text requires an unadjudicated reply"},
      {[](OpenTurn& t) { ASSERT_TRUE(t.session.record_verdict(t.reply, VerdictKind::answer)); },
       [](OpenTurn& t) { return outcome(t.session.record_model_message(t.reply, "late")); },
       "frame integrity: model text requires an unadjudicated reply"},
  };
  for (const auto& [first, second, expected] : cases) {
    OpenTurn turn = open_turn();
    first(turn);
    // A refused second step must not grow the journal.
    const std::uint64_t length = turn.session.journal_len();
    EXPECT_EQ(second(turn), expected);
    EXPECT_EQ(turn.session.journal_len(), length);
    EXPECT_FALSE(turn.session.append_failed()) << expected;
    // Recording a failed outcome afterwards still succeeds, which shows that the refusal did not
    // latch and did not close the reply's control outcome.
    EXPECT_EQ(outcome(turn.session.record_outcome(turn.reply, "failed", "")), "success") << expected;
  }
}

TEST(SessionTurns, OutcomeWordsAndObservationsAreCheckedBeforeAnythingIsStored) {
  OpenTurn turn = open_turn();
  // The error lists every accepted word; matching is case-sensitive, as the "Deliver" case shows.
  const std::string unknown =
      "expected one of `continue`, `tool_dispatch`, `await_operator`, `deliver`, `incomplete`, `cancelled`, `failed`";
  const Cid absent = record_cid("absent");
  // The word is parsed before the reply is looked up, so "bogus" on an absent reply reports the
  // word. tool_dispatch is refused before lookup because it must come through a tool batch.
  const std::tuple<Cid, std::string, std::string> cases[] = {
      {turn.reply, "bogus", "frame integrity: unknown variant `bogus`, " + unknown},
      {turn.reply, "", "frame integrity: unknown variant ``, " + unknown},
      {turn.reply, "Deliver", "frame integrity: unknown variant `Deliver`, " + unknown},
      {absent, "tool_dispatch", "frame integrity: tool dispatch requires normalized call records"},
      {absent, "bogus", "frame integrity: unknown variant `bogus`, " + unknown},
      {absent, "continue", "frame integrity: outcome observation is absent"},
      {turn.prompt, "continue", "frame integrity: outcome must name a model observation"},
  };
  const std::uint64_t length = turn.session.journal_len();
  for (const auto& [reply, word, expected] : cases)
    EXPECT_EQ(outcome(turn.session.record_outcome(reply, word, "text")), expected);
  EXPECT_EQ(turn.session.journal_len(), length);
  EXPECT_FALSE(turn.session.append_failed());
}

// Each row sets an optional verdict, records every outcome except the last, and then checks the
// last one. deliver needs an answer verdict and await_operator needs a question. continue can be
// followed by failed or cancelled, but deliver and incomplete are terminal, and continue cannot
// repeat.
TEST(SessionTurns, ControlOutcomesFollowTheVerdictAndNeverLeaveATerminalOne) {
  struct Case {
    std::optional<VerdictKind> verdict;
    std::vector<std::string> outcomes;  // all but the last must be admitted
    std::string last;                   // the last one's result
  };
  const Case cases[] = {
      {VerdictKind::answer, {"deliver"}, "success"},
      {VerdictKind::narration, {"deliver"}, "frame integrity: delivery requires an admitted answer verdict"},
      {std::nullopt, {"deliver"}, "frame integrity: delivery requires an admitted answer verdict"},
      {VerdictKind::question, {"await_operator"}, "success"},
      {VerdictKind::answer, {"await_operator"}, "frame integrity: awaiting operator requires a question verdict"},
      {std::nullopt, {"continue", "failed"}, "success"},
      {std::nullopt, {"continue", "cancelled"}, "success"},
      {std::nullopt, {"continue", "continue"}, "frame integrity: reply already has a terminal control outcome"},
      {VerdictKind::answer, {"deliver", "failed"}, "frame integrity: reply already has a terminal control outcome"},
      {std::nullopt, {"incomplete", "failed"}, "frame integrity: reply already has a terminal control outcome"},
  };
  for (const Case& c : cases) {
    OpenTurn turn = open_turn();
    if (c.verdict) {
      ASSERT_TRUE(turn.session.record_verdict(turn.reply, *c.verdict));
    }
    // Outcomes before the last must all be admitted, or the row is not testing what it claims.
    for (std::size_t i = 0; i + 1 < c.outcomes.size(); ++i)
      ASSERT_TRUE(turn.session.record_outcome(turn.reply, c.outcomes[i], "d"));
    EXPECT_EQ(outcome(turn.session.record_outcome(turn.reply, c.outcomes.back(), "d")), c.last) << c.outcomes.back();
    // The verifier's refusals latch; what it admits moves the reply's outcome.
    EXPECT_EQ(turn.session.append_failed(), c.last != "success") << c.last;
    if (c.last != "success")
      EXPECT_EQ(outcome(turn.session.record_outcome(turn.reply, "failed", "")), kLatchDisplay);
    else
      EXPECT_EQ(kControlOutcomeWords[static_cast<std::size_t>(turn.session.facts().outcomes.at(turn.reply))],
                c.outcomes.back());
  }
}

// A batch's facts are planted by hand, since the test is about what a turn makes of them. A reply
// whose batch is settled may still move to await_operator. With an open batch, its tool_dispatch
// outcome counts as terminal, and model text for an older reply is refused by the verifier.
TEST(SessionTurns, ToolBatchesHoldBackModelTextAndReleaseTheOperatorWait) {
  // The tool-batch records set these facts; here they are set by hand to
  // show what the turn's rules make of them.
  const auto dispatch = [](OpenTurn& turn, bool settled) {
    ToolSlot slot;
    slot.invocation = record_cid("invocation");
    slot.reply = turn.reply;
    // Giving the slot a closing event is what marks it settled; without one the slot stays open.
    if (settled) slot.closing = record_cid("delivery");
    JournalFacts& facts = facts_of(turn.session);
    facts.tool_slots.insert_or_assign(slot.invocation, slot);
    // Sets the latest batch to start at the invocation being appended, which mirrors what
    // begin_tool_batch would record.
    facts.latest_batch_start = facts.batch_invocations.size();
    facts.batch_invocations.push_back(slot.invocation);
    facts.outcomes.insert_or_assign(turn.reply, ControlOutcome::tool_dispatch);
    // tool_dispatch adjudicates the reply, as a real batch start would.
    facts.unadjudicated_replies.erase(turn.reply);
  };

  OpenTurn settled = open_turn();
  dispatch(settled, true);
  EXPECT_EQ(outcome(settled.session.record_outcome(settled.reply, "await_operator", "")), "success");

  OpenTurn open = open_turn();
  dispatch(open, false);
  EXPECT_EQ(outcome(open.session.record_outcome(open.reply, "await_operator", "")),
            "frame integrity: reply already has a terminal control outcome");

  // Text for an older reply passes the session's check while a batch is
  // open, and the verifier refuses it.
  OpenTurn older = open_turn();
  const Cid first = older.reply;
  // A second reply on the same request takes the current role, while the first stays
  // unadjudicated.
  older.reply = older.session.record_reply(older.request.request, byte_view("second")).value();
  dispatch(older, false);
  // The first reply is still unadjudicated, so the session's own check lets the text through; the
  // verifier refuses it because the batch is open, and that refusal latches.
  EXPECT_EQ(outcome(older.session.record_model_message(first, "late")),
            "frame integrity: tool batch is incomplete; record delivery or interrupt_tool_batch before continuation");
  EXPECT_TRUE(older.session.append_failed());
}

TEST(SessionTurns, AuxiliaryRepliesAnswerAHarnessRequest) {
  OpenTurn turn = open_turn();
  // A harness intervention, parented by the prompt, is the only kind of request an auxiliary reply
  // can answer.
  const Cid asked = turn.session.record_intervention(byte_view("navigate"), turn.prompt).value();
  const std::uint64_t length = turn.session.journal_len();
  // An unknown Cid, the prompt and the model reply are each refused, and none of them is
  // journalled.
  for (const Cid& request : {record_cid("absent"), turn.prompt, turn.reply})
    EXPECT_EQ(outcome(turn.session.record_auxiliary_failure(request, "boom")),
              "frame integrity: navigation reply has no recorded request");
  EXPECT_EQ(turn.session.journal_len(), length);

  ASSERT_TRUE(turn.session.record_auxiliary_failure(asked, "boom \"1\""));
  // The failure text is wrapped in a JSON object with its quotes escaped.
  EXPECT_EQ(payload_of(turn.session, head_event(turn.session)), R"({"failure":"boom \"1\""})");
  ASSERT_TRUE(turn.session.record_auxiliary_reply(asked, byte_view("[1, 2]")));
  const frame::EventNode answer = load_event_node(turn.session.store(), head_event(turn.session)).value();
  EXPECT_EQ(answer.parents, CidSet{asked});
  // An auxiliary reply's bytes are stored verbatim, one level deep, with the intervention as their
  // only parent.
  EXPECT_EQ(turn.session.store().read_source_verified(answer.payload.payload).value(), "[1, 2]");
  EXPECT_EQ(answer.payload.depth, 1u);
}

TEST(SessionTurns, StartingATurnClearsItsBudgetsAndRestoresTheContextEvenWhenLatched) {
  OpenTurn turn = open_turn();
  const Cid text = turn.session.record_model_message(turn.reply, "a").value();
  // A host message joins the context but not the transcript, so it shows up only as the context's
  // last event.
  const Cid envelope = turn.session.record_host_message("note", text).value();
  EXPECT_EQ(turn.session.facts().context_events.back(), envelope);

  TurnBudget& budget = SessionInternals::turn(turn.session);
  // Every counter is made nonzero so that the reset below has something to clear.
  budget.fetched_bytes = budget.dereferences = budget.navigation_calls = budget.queued_proposals = 3;
  budget.selection_attempts.insert({turn.reply});
  turn.session.account_navigation_elapsed(1500);
  // 1500 ms is split into one whole second and 500,000,000 nanoseconds.
  EXPECT_EQ(budget.elapsed, (TurnElapsed{1, 500'000'000}));
  facts_of(turn.session).batch_invocations.assign(2, record_cid("invocation"));
  // The session is latched on purpose: start_turn still resets it.
  turn.session.latch();

  turn.session.start_turn();
  // A default budget, except that tool_mark records the two batch invocations already present.
  TurnBudget fresh;
  fresh.tool_mark = 2;
  EXPECT_EQ(turn.session.turn(), fresh);
  // The context is restored from the transcript, which drops the host envelope and leaves the
  // model text last.
  EXPECT_EQ(turn.session.facts().context_events, turn.session.facts().transcript_events);
  EXPECT_EQ(turn.session.facts().context_events.back(), text);
}

// TurnElapsed holds whole seconds and a nanosecond remainder below one second, and it clamps at
// the largest value instead of wrapping.
TEST(SessionTurns, ElapsedTimeSaturatesAtTheLargestDuration) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  TurnElapsed elapsed{kMax - 1, 999'000'000};
  // 999 ms plus 999 ms is 1998 ms, so one second carries into the seconds count and 998 ms
  // remains.
  elapsed.add_milliseconds(999);
  EXPECT_EQ(elapsed, (TurnElapsed{kMax, 998'000'000}));
  // Adding the largest count of milliseconds would overflow, so both fields are pinned at their
  // maximum.
  elapsed.add_milliseconds(kMax);
  EXPECT_EQ(elapsed, (TurnElapsed{kMax, 999'999'999}));
  // Once saturated, any further addition leaves the value unchanged.
  elapsed.add_milliseconds(1);
  EXPECT_EQ(elapsed, (TurnElapsed{kMax, 999'999'999}));
}

}  // namespace
}  // namespace vorn::harness
