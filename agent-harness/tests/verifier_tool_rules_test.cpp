// Tool records the session itself would never write, appended by hand: the
// verifier must refuse each, and the refusal latches the session.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/src/tool_checks.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "agent-harness/tests/tool_batch_fixtures.hpp"
#include "platform/json/occurrence.hpp"

namespace vorn::harness {
namespace {

using frame::EventKind;
using frame::Origin;
using namespace vorn::harness::testing;

// Admits a tool-origin observation whose only parent is invocation i, the shape a real tool return
// has; cases that break provenance admit their event by hand.
Cid admit_tool_return(BatchFixture& batch, std::size_t i, std::string_view bytes) {
  return admitted(batch.session, Origin::tool, EventKind::observation(), bytes, CidSet{batch.invocations[i]});
}

// Deliveries, resolutions and notices all travel as harness interventions holding a message's
// compact JSON; the caller chooses parents and sources.
Cid admit_message(BatchFixture& batch, const json::Value& message, CidSet parents, CidSet sources = {}) {
  return admitted(batch.session, Origin::harness, EventKind::intervention(), compact_json(message), std::move(parents),
               std::move(sources));
}

journal::ToolCall returned(const Cid& invocation, const Cid& event, ToolReturnKind kind,
                           std::optional<ExecutionResult> execution = std::nullopt) {
  // The empty field is left unset in every return built here; execution defaults to none.
  return journal::ToolCall{invocation, ToolReturned{event, {}, kind, execution}};
}

TEST(ToolRecordRules, RecordsOutsideASlotsLifeAreRefusedAndLatch) {
  using Make = std::function<JournalRecord(BatchFixture&)>;
  const std::pair<const char*, Make> cases[] = {
      {"native execution classification differs from return kind",
       [](BatchFixture& b) {
         EXPECT_TRUE(b.session.start_tool_call(b.invocations[0]));
         // The call starts correctly, but an observed return carrying a timed_out execution does
         // not agree.
         return returned(b.invocations[0], admit_tool_return(b, 0, "x"), ToolReturnKind::observed,
                         ExecutionResult::timed_out);
       }},
      {"native execution classification differs from return kind",
       [](BatchFixture& b) {
         EXPECT_TRUE(b.session.start_tool_call(b.invocations[0]));
         // A host return cannot carry a passed execution either.
         return returned(b.invocations[0], admit_tool_return(b, 0, "x"), ToolReturnKind::host,
                         ExecutionResult::passed);
       }},
      {"only queued calls can start",
       [](BatchFixture& b) {
         EXPECT_TRUE(b.session.start_tool_call(b.invocations[0]));
         // The call was already started just above, so starting it again finds it no longer
         // queued.
         return journal::ToolCall{b.invocations[0], ToolStarted{}};
       }},
      {"only started calls can return",
       [](BatchFixture& b) {
         // No start comes first, so invocation 0 is still queued.
         return returned(b.invocations[0], admit_tool_return(b, 0, "x"), ToolReturnKind::observed);
       }},
      {"tool return provenance differs from its admitted producer",
       [](BatchFixture& b) {
         EXPECT_TRUE(b.session.start_tool_call(b.invocations[0]));
         // A tool observation whose parent is the reply, not the invocation.
         const Cid event = admitted(b.session, Origin::tool, EventKind::observation(), "x", CidSet{b.reply});
         return returned(b.invocations[0], event, ToolReturnKind::observed);
       }},
      {"tool return provenance differs from its admitted producer",
       [](BatchFixture& b) {
         EXPECT_TRUE(b.session.start_tool_call(b.invocations[0]));
         // A correctly admitted tool event claimed as a host return.
         return returned(b.invocations[0], admit_tool_return(b, 0, "x"), ToolReturnKind::host);
       }},
      {"empty tool source attachment is not a journal fact",
       [](BatchFixture& b) {
         b.returned(0, "x");
         // The call has returned, but attaching an empty source set records nothing.
         return journal::ToolCall{b.invocations[0], ToolSources{}};
       }},
      {"host resolution requires a queued call",
       [](BatchFixture& b) {
         EXPECT_TRUE(b.session.start_tool_call(b.invocations[0]));
         const Cid event = admit_message(b, tool_message("openai", "c1", "skip"), CidSet{b.invocations[0]});
         // Resolution by the host needs the call still queued; this one was started.
         return journal::ToolCall{b.invocations[0], ToolResolved{event}};
       }},
      {"tool invocation already has a delivery",
       [](BatchFixture& b) {
         b.returned(0, "x");
         EXPECT_TRUE(b.deliver(0, "x"));
         const Cid event = admit_message(b, tool_message("openai", "c1", "x"), CidSet{b.invocations[0]});
         // The call was returned and delivered, so a second resolution is refused.
         return journal::ToolCall{b.invocations[0], ToolResolved{event}};
       }},
      {"tool delivery would reorder unresolved invocation slots",
       [](BatchFixture& b) {
         const Cid event = admit_message(b, tool_message("openai", "c2", "skip"), CidSet{b.invocations[1]});
         // Resolving c2 while c1 is still unresolved would let the slots complete out of order.
         return journal::ToolCall{b.invocations[1], ToolResolved{event}};
       }},
      {"tool delivery origin, sources, or causal links differ",
       [](BatchFixture& b) {
         // The exact return from a tool, but not linked to the return.
         b.returned(0, "x");
         const Cid event = admitted(b.session, Origin::tool, EventKind::observation(),
                                 compact_json(tool_message("openai", "c1", "x")), CidSet{b.invocations[0]});
         // Claimed as a delivery, so it must be a harness event linked to the return; a tool event
         // parented only on the invocation fails.
         return journal::ToolCall{b.invocations[0], ToolDelivered{event}};
       }},
      {"tool delivery origin, sources, or causal links differ",
       [](BatchFixture& b) {
         // An extra parent, the reply, alongside the invocation.
         const Cid event = admit_message(b, tool_message("openai", "c1", "skip"), CidSet{b.invocations[0], b.reply});
         return journal::ToolCall{b.invocations[0], ToolResolved{event}};
       }},
      {"recovery notice differs from recorded tool state",
       [](BatchFixture& b) {
         // The notice is built from the facts as they stand, yet a close carrying it is still
         // refused as not matching the recorded tool state.
         const json::Value notice = tool_recovery_notice(b.session.facts(), b.slot(0), "crash").value();
         const Cid event = admit_message(b, notice, CidSet{b.invocations[0]});
         return journal::ToolCall{b.invocations[0], ToolClosed{event, "stop"}};
       }},
      {"tool output lacks its name, origin, or invocation parent",
       [](BatchFixture& b) {
         // An empty output name.
         return journal::ToolOutput{admitted(b.session, Origin::tool, EventKind::observation(), "x", CidSet{b.reply}),
                                    ""};
       }},
      {"tool output lacks its name, origin, or invocation parent",
       [](BatchFixture& b) {
         // Model origin instead of tool.
         return journal::ToolOutput{admitted(b.session, Origin::model, EventKind::observation(), "x", CidSet{b.reply}),
                                    "log"};
       }},
      {"tool output lacks its name, origin, or invocation parent",
       [](BatchFixture& b) {
         // No invocation parent at all.
         return journal::ToolOutput{admitted(b.session, Origin::tool, EventKind::observation(), "x", {}), "log"};
       }},
      {"tool invocation is not admitted",
       [](BatchFixture& b) { return journal::ToolCall{b.reply, ToolStarted{}}; }},
  };
  for (const auto& [expected, make] : cases) {
    // A fresh batch with calls c1 and c2 per case, so each latch affects only its own session.
    BatchFixture batch({"c1", "c2"});
    const JournalRecord record = make(batch);
    // Taken after make(), which may itself append starts, returns and deliveries; the refused
    // record must add nothing to that length.
    const std::uint64_t length = batch.session.journal_len();
    EXPECT_EQ(outcome(batch.session.append(record)), std::string("frame integrity: ") + expected);
    EXPECT_EQ(batch.session.journal_len(), length) << expected;
    EXPECT_TRUE(batch.session.append_failed()) << expected;
  }
}

TEST(ToolRecordRules, ABatchMustOpenOnTheCurrentPendingReplyWithFreshInvocationsInOrder) {
  using Make = std::function<JournalRecord(Session&, const Cid& reply)>;
  // An invocation is a harness intervention holding an occurrence of a tool call, with the reply
  // as its source and parents chosen per case.
  const auto invocation = [](Session& session, const Cid& reply, std::uint64_t ordinal, std::string_view id,
                             CidSet parents) {
    const std::string payload = json::write_occurrence_json(json::Occurrence{ordinal, tool_call(id)});
    return admitted(session, Origin::harness, EventKind::intervention(), payload, std::move(parents), CidSet{reply});
  };
  const std::pair<const char*, Make> cases[] = {
      {"tool batch lacks its current pending reply or calls",
       [](Session&, const Cid& reply) { return journal::ToolBatch{reply, {}, {}}; }},
      {"tool batch lacks its current pending reply or calls",
       [&](Session& session, const Cid& reply) {
         const Cid call = invocation(session, reply, 0, "c1", CidSet{reply});
         // The call is well formed, but removing the reply from the unadjudicated set means it is
         // no longer pending.
         facts_of(session).unadjudicated_replies.erase(reply);
         return journal::ToolBatch{reply, {call}, {}};
       }},
      {"tool invocation identity, occurrence, or reply provenance differs",
       [&](Session& session, const Cid& reply) {
         // Two invocations with ordinal 0 give the second a wrong occurrence.
         return journal::ToolBatch{
             reply, {invocation(session, reply, 0, "c1", CidSet{reply}), invocation(session, reply, 0, "c2", CidSet{reply})},
             {}};
       }},
      {"tool invocation identity, occurrence, or reply provenance differs",
       [&](Session& session, const Cid& reply) {
         // A context event as an extra parent breaks reply provenance.
         const CidSet parents{reply, session.facts().context_events.front()};
         return journal::ToolBatch{reply, {invocation(session, reply, 0, "c1", parents)}, {}};
       }},
      {"batch transcript event is absent",
       [&](Session& session, const Cid& reply) {
         // A transcript entry that names no admitted event.
         return journal::ToolBatch{reply, {invocation(session, reply, 0, "c1", CidSet{reply})},
                                   {record_cid("not an event")}};
       }},
      // The envelope is the entries' messages: none here.
      {"batch assistant envelope is absent",
       [&](Session& session, const Cid& reply) {
         // With no transcript entries the batch has no messages to form its envelope.
         return journal::ToolBatch{reply, {invocation(session, reply, 0, "c1", CidSet{reply})}, {}};
       }},
  };
  for (const auto& [expected, make] : cases) {
    Session session = fresh_session();
    const Cid reply = record_pending_reply(session, "openai");
    const JournalRecord record = make(session, reply);
    EXPECT_EQ(outcome(session.append(record)), std::string("frame integrity: ") + expected);
    EXPECT_TRUE(session.append_failed()) << expected;
    // A refused batch opens no tool slots.
    EXPECT_TRUE(session.facts().tool_slots.empty()) << expected;
  }
}

}  // namespace
}  // namespace vorn::harness
