/*
 * Exercises the session's tool-batch life. begin_tool_batch turns the current unadjudicated
 * reply's calls into one invocation event and one queued slot per call. start_tool_call,
 * record_tool_return, record_tool_sources, record_tool_delivery or resolve_tool_call, and
 * interrupt_tool_batch then move each slot toward a closed state. Each test builds its session
 * through the fixtures and checks the outcome text along with its side effects: slot state, event
 * origin, depth, sources and parents, journal length, and the append_failed latch. A refused step
 * is expected to leave the journal length unchanged and not latch, except when another writer has
 * moved the run's head.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/src/tool_checks.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "agent-harness/tests/tool_batch_fixtures.hpp"
#include "platform/json/writer.hpp"

namespace vorn::harness {
namespace {

using frame::EventKind;
using frame::Origin;
using namespace vorn::harness::testing;

// Refusal text returned by every step that would continue past, or begin beside, a batch that
// still has unsettled slots; several tests compare against it.
const std::string kOpenBatch =
    "frame integrity: tool batch is incomplete; record delivery or interrupt_tool_batch before continuation";

TEST(ToolBatches, EachCallBecomesAnInvocationOnTheReplyWithItsOrdinal) {
  // The fixture begins a batch of three calls against a pending reply, so invocations hold one Cid
  // per call in call order.
  BatchFixture batch({"c1", "c2", "c3"});
  ASSERT_EQ(batch.invocations.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Cid& invocation = batch.invocations[i];
    // The payload wraps each call with its zero-based ordinal, so ordinal i pairs with id "c" + (i
    // + 1): ordinal 0 carries "c1" and ordinal 2 carries "c3".
    EXPECT_EQ(batch.payload(invocation), R"({"ordinal":)" + std::to_string(i) +
                                             R"(,"call":{"function":{"arguments":{},"name":"f"},"id":"c)" +
                                             std::to_string(i + 1) + R"("}})");
    const frame::EventNode& event = batch.event(invocation);
    EXPECT_EQ(event.payload.origin, Origin::harness);
    // An invocation is a harness intervention one level deep, sourced from and parented by the
    // reply alone.
    EXPECT_EQ(event.payload.kind, EventKind::intervention());
    EXPECT_EQ(event.payload.depth, 1u);
    EXPECT_EQ(event.payload.sources, CidSet{batch.reply});
    EXPECT_EQ(event.parents, CidSet{batch.reply});
    EXPECT_EQ(batch.slot(i).state, ToolSlotState::queued);
    EXPECT_EQ(batch.slot(i).ordinal, i);
    EXPECT_EQ(batch.slot(i).reply, batch.reply);
  }
  // Beginning the batch adjudicates the reply: it leaves the unadjudicated set and its control
  // outcome becomes tool_dispatch.
  const JournalFacts& facts = batch.session.facts();
  EXPECT_EQ(facts.batch_invocations, batch.invocations);
  EXPECT_FALSE(facts.unadjudicated_replies.contains(batch.reply));
  EXPECT_EQ(facts.outcomes.at(batch.reply), ControlOutcome::tool_dispatch);
  // The user message is reused; the assistant envelope is a new occurrence.
  EXPECT_EQ(facts.transcript_events.size(), 2u);
  // No host-only message is in play, so the model's context is exactly the transcript.
  EXPECT_EQ(facts.context_events, facts.transcript_events);
  // The restored message list ends with the assistant envelope that carries the calls.
  EXPECT_EQ(batch.session.restored_messages().value().back().as_object().find("role")->as_string(), "assistant");

  // Nothing continues past an open batch, and no second batch begins.
  EXPECT_EQ(outcome(batch.session.ensure_no_open_tool_batch()), kOpenBatch);
  EXPECT_EQ(outcome(batch.session.record_request(json_of(R"({"messages":"next"})"), "openai")), kOpenBatch);
  EXPECT_EQ(outcome(batch.session.begin_tool_batch(batch.reply, tool_calls({"c9"}), {})), kOpenBatch);
  // These refusals come from the session's own checks, so the session does not latch.
  EXPECT_FALSE(batch.session.append_failed());
}

// Each case pins a wire format and pairs a batch's calls and retained messages with the exact
// outcome text. Shape checks run first, then correlation IDs, then the envelope match. Duplicate
// IDs are refused for openai and responses but accepted for ollama, and gemini has no tool format.
TEST(ToolBatches, BatchesWhoseCallsOrEnvelopeDoNotFitTheFormatAreRefusedBeforeJournalling) {
  struct Case {
    const char* format;
    std::vector<json::Value> calls;
    // The loop substitutes batch_messages(format, calls) only for this table's empty entry; the
    // direct call at the end passes a truly empty list.
    std::vector<json::Value> messages;  // empty: the envelope of `calls`
    const char* expected;
  };
  const json::Value user = json_of(R"({"content":"go","role":"user"})");
  const std::vector<json::Value> two = tool_calls({"c1", "c2"});
  const std::vector<json::Value> same_id = tool_calls({"c1", "c1"});
  // In order: no calls, a call without an id, string arguments, and a blank name all fail before
  // any ID or envelope check.
  const Case cases[] = {
      {"openai", {}, {user}, "frame integrity: tool calls are not in the normalized admission shape"},
      {"openai", {json_of(R"({"function":{"arguments":{},"name":"f"}})")}, {user},
       "frame integrity: tool calls are not in the normalized admission shape"},
      {"openai", {json_of(R"({"function":{"arguments":"{}","name":"f"},"id":"c1"})")}, {user},
       "frame integrity: tool calls are not in the normalized admission shape"},
      {"openai", {json_of(R"({"function":{"arguments":{},"name":" "},"id":"c1"})")}, {user},
       "frame integrity: tool function name is absent"},
      {"openai", same_id, {}, "frame integrity: tool correlation IDs must be nonempty and unique"},
      {"responses", same_id, {}, "frame integrity: tool correlation IDs must be nonempty and unique"},
      {"anthropic", tool_calls({""}), {}, "frame integrity: tool correlation IDs must be nonempty and unique"},
      {"ollama", same_id, {}, "success"},
      {"openai", two, {}, "success"},
      {"anthropic", two, {}, "success"},
      {"responses", two, {}, "success"},
      {"gemini", two, {}, "frame integrity: unsupported tool wire format"},
      {"openai", two, {user}, "frame integrity: batch must end at its assistant tool calls"},
      {"openai", two, {json_of(R"({"content":"x","role":"assistant"})")},
       "frame integrity: batch assistant calls are absent"},
      {"openai", two, batch_messages("openai", tool_calls({"c1"})),
       "frame integrity: batch calls differ from the retained assistant envelope"},
      {"openai", two, batch_messages("openai", tool_calls({"c2", "c1"})),
       "frame integrity: batch calls differ from the retained assistant envelope"},
      // Only the calls after the last user message or tool output are the envelope.
      {"responses", two,
       [&] {
         std::vector<json::Value> messages = batch_messages("responses", two);
         messages.push_back(user);
         return messages;
       }(),
       "frame integrity: batch calls differ from the retained assistant envelope"},
  };
  // A fresh session per case keeps one case's journal entries from affecting the next.
  for (const Case& test : cases) {
    Session session = fresh_session();
    const Cid reply = record_pending_reply(session, test.format);
    // The length is taken before the attempt so that a refusal can be shown to journal nothing.
    const std::uint64_t length = session.journal_len();
    const std::vector<json::Value> messages =
        test.messages.empty() ? batch_messages(test.format, test.calls) : test.messages;
    const auto begun = session.begin_tool_batch(reply, test.calls, messages);
    EXPECT_EQ(outcome(begun), test.expected) << test.format << " " << json::value_array_to_json_text(test.calls);
    EXPECT_FALSE(session.append_failed());
    if (!begun) {
      EXPECT_EQ(session.journal_len(), length) << test.expected;
    }
  }
  // No messages at all: an empty list stands for no envelope, not for the calls' own.
  Session session = fresh_session();
  const Cid reply = record_pending_reply(session, "openai");
  EXPECT_EQ(outcome(session.begin_tool_batch(reply, tool_calls({"c1"}), {})),
            "frame integrity: batch assistant envelope is absent");
}

// Recording a second reply makes it the current one, so the first can no longer open a batch even
// though it is still unadjudicated.
TEST(ToolBatches, OnlyTheLatestPendingReplyCanDispatchTools) {
  Session session = fresh_session();
  const Cid first = record_pending_reply(session, "openai", "first");
  const Cid second = record_pending_reply(session, "openai", "second");
  const std::vector<json::Value> calls = tool_calls({"c1"});
  EXPECT_EQ(outcome(session.begin_tool_batch(first, calls, batch_messages("openai", calls))),
            "frame integrity: tool batch requires the current unadjudicated reply");
  // Once the second reply's batch is open, the identical call is refused as an open batch rather
  // than as a stale reply.
  EXPECT_EQ(outcome(session.begin_tool_batch(second, calls, batch_messages("openai", calls))), "success");
  EXPECT_EQ(outcome(session.begin_tool_batch(second, calls, batch_messages("openai", calls))), kOpenBatch);
}

// The same bytes, "error: exit 1", are returned in every case, so only the ToolReturnInput kind
// decides the slot state. A native timed_out or failed result and the failed kind give a failed
// slot, while denied, unavailable and observed give a returned one. Only native inputs record an
// execution result, and only a host return is a harness event.
TEST(ToolBatches, AReturnIsClassifiedByTheHostNeverByItsBytes) {
  struct Case {
    ToolReturnInput input;
    ToolSlotState state;
    std::optional<ExecutionResult> execution;
    Origin origin;
  };
  const Case cases[] = {
      {ToolReturnInput::native(ExecutionResult::timed_out, {}), ToolSlotState::failed, ExecutionResult::timed_out,
       Origin::tool},
      {ToolReturnInput::native(ExecutionResult::failed, {}), ToolSlotState::failed, ExecutionResult::failed,
       Origin::tool},
      {ToolReturnInput::native(ExecutionResult::denied, {}), ToolSlotState::returned, ExecutionResult::denied,
       Origin::tool},
      {ToolReturnInput::native(ExecutionResult::unavailable, {}), ToolSlotState::returned,
       ExecutionResult::unavailable, Origin::tool},
      {ToolReturnInput::observed({}), ToolSlotState::returned, std::nullopt, Origin::tool},
      {ToolReturnInput::failed({}), ToolSlotState::failed, std::nullopt, Origin::tool},
      {ToolReturnInput::host(), ToolSlotState::returned, std::nullopt, Origin::harness},
  };
  for (const Case& test : cases) {
    // Each case opens a one-call batch; delivering that call is enough to close it.
    BatchFixture batch({"c1"});
    const Cid event = batch.returned(0, "error: exit 1", test.input);
    EXPECT_EQ(batch.slot(0).state, test.state);
    EXPECT_EQ(batch.slot(0).execution, test.execution);
    EXPECT_EQ(batch.slot(0).returned, event);
    const frame::EventNode& node = batch.event(event);
    EXPECT_EQ(node.payload.origin, test.origin);
    // A return's only parent is its invocation, whatever its kind.
    EXPECT_EQ(node.parents, CidSet{batch.invocations[0]});
    EXPECT_EQ(batch.payload(event), "error: exit 1");
    // A typed failure is still delivered like any other return.
    EXPECT_EQ(outcome(batch.deliver(0, "error: exit 1")), "success");
    // With its single slot delivered, the batch is closed and continuation is allowed.
    EXPECT_EQ(outcome(batch.session.ensure_no_open_tool_batch()), "success");
  }
}

// A call must be started before a return is recorded, and it must be returned before it is
// delivered. Only a queued slot can be started or host-resolved. Every refusal here is an
// integrity error that leaves the journal and the latch untouched.
TEST(ToolBatches, ACallMovesOnlyAlongItsLifeAndARefusedStepLeavesTheSessionUsable) {
  BatchFixture batch({"c1", "c2"});
  const Cid& first = batch.invocations[0];
  const std::uint64_t length = batch.session.journal_len();
  // The slot is still queued, so no return can be recorded for it.
  EXPECT_EQ(outcome(batch.session.record_tool_return(first, byte_view("x"), ToolReturnInput::observed({}))),
            "frame integrity: tool return requires a started invocation");
  EXPECT_EQ(outcome(batch.deliver(0, "x")), "frame integrity: delivery requires an observed return");
  EXPECT_EQ(outcome(batch.session.start_tool_call(record_cid("not an invocation"))),
            "frame integrity: tool invocation is not admitted");
  // The reply is an admitted event but not an invocation, so it is refused just like an unknown
  // Cid.
  EXPECT_EQ(outcome(batch.session.start_tool_call(batch.reply)), "frame integrity: tool invocation is not admitted");
  EXPECT_EQ(batch.session.journal_len(), length);

  ASSERT_TRUE(batch.session.start_tool_call(first));
  EXPECT_EQ(batch.slot(0).state, ToolSlotState::started);
  EXPECT_EQ(outcome(batch.session.start_tool_call(first)), "frame integrity: only a queued tool call can start");
  // Host resolution is only for calls that never started; a started call must return or be
  // interrupted.
  EXPECT_EQ(outcome(batch.session.resolve_tool_call(first, tool_message("openai", "c1", "skipped"))),
            "frame integrity: host resolution requires a queued invocation");
  EXPECT_FALSE(batch.session.append_failed());
}

// Slots settle strictly in ordinal order. Returns for the second and third calls are recorded
// first, but no delivery may close them while the first slot is open.
TEST(ToolBatches, DeliveriesAndResolutionsSettleSlotsInBatchOrder) {
  BatchFixture batch({"c1", "c2", "c3"});
  // Calling returned only records returns; the deliveries below are what settle the slots.
  batch.returned(1, "two");
  batch.returned(2, "three");
  const std::string reorder = "frame integrity: tool delivery would reorder unresolved invocation slots";
  EXPECT_EQ(outcome(batch.deliver(2, "three")), reorder);
  EXPECT_EQ(outcome(batch.deliver(1, "two")), reorder);

  // The first call never ran: the host settles it with its own message.
  const json::Value substitute = tool_message("openai", "c1", "not run");
  // A substitute must fit the slot it settles: a message for "c2" cannot resolve the invocation
  // for "c1".
  EXPECT_EQ(outcome(batch.session.resolve_tool_call(batch.invocations[0], tool_message("openai", "c2", "not run"))),
            "frame integrity: tool delivery does not match its original provider slot");
  ASSERT_EQ(outcome(batch.session.resolve_tool_call(batch.invocations[0], substitute)), "success");
  EXPECT_EQ(batch.slot(0).state, ToolSlotState::host_resolved);
  // A host resolution has no return, so its closing event's only parent is the invocation.
  EXPECT_EQ(batch.event(*batch.slot(0).closing).parents, CidSet{batch.invocations[0]});

  // The third slot is still blocked because the second is open, even though the first is now
  // settled.
  EXPECT_EQ(outcome(batch.deliver(2, "three")), reorder);
  EXPECT_EQ(outcome(batch.deliver(1, "two")), "success");
  EXPECT_EQ(outcome(batch.deliver(2, "three")), "success");
  // Each slot takes one closing event; a repeated delivery or resolution is refused.
  EXPECT_EQ(outcome(batch.deliver(2, "three")), "frame integrity: tool invocation already has a delivery");
  EXPECT_EQ(outcome(batch.session.resolve_tool_call(batch.invocations[0], substitute)),
            "frame integrity: tool invocation already has a delivery");
  EXPECT_FALSE(batch.session.append_failed());

  // The settled messages follow the envelope, in batch order.
  const std::vector<json::Value> messages = batch.session.restored_messages().value();
  // Five messages: the user prompt and the assistant envelope, followed by three settled tool
  // messages in ordinal order.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[2], substitute);
  EXPECT_EQ(messages[4], tool_message("openai", "c3", "three"));
  EXPECT_EQ(batch.session.facts().context_events, batch.session.facts().transcript_events);
  EXPECT_EQ(outcome(batch.session.ensure_no_open_tool_batch()), "success");
}

// A delivery counts as the tool's own observation only when its text equals an observed return. In
// that case it is a depth-0 tool observation with no sources. Edited text becomes a depth-1
// harness intervention sourced from the return. A host return may only be delivered verbatim.
// Every delivery has both the invocation and the return as parents.
TEST(ToolBatches, ADeliveryIsTheToolsObservationOnlyWhenItCarriesTheExactReturn) {
  struct Case {
    const char* format;
    ToolReturnInput input;
    const char* delivered;
    const char* expected;
    Origin origin;
    // When true, the closing event's sources are exactly the return's Cid; when false, they are
    // empty.
    bool derived;  // the delivery names the return as its source
  };
  const Case cases[] = {
      {"openai", ToolReturnInput::observed({}), "line 1\nline 2", "success", Origin::tool, false},
      {"anthropic", ToolReturnInput::observed({}), "line 1\nline 2", "success", Origin::tool, false},
      {"ollama", ToolReturnInput::observed({}), "line 1\nline 2", "success", Origin::tool, false},
      {"responses", ToolReturnInput::observed({}), "line 1\nline 2", "success", Origin::tool, false},
      {"openai", ToolReturnInput::observed({}), "line 1", "success", Origin::harness, true},
      {"openai", ToolReturnInput::host(), "line 1\nline 2", "success", Origin::harness, false},
      {"openai", ToolReturnInput::host(), "line 1",
       "frame integrity: cannot generate another presentation from already generated material", Origin::harness,
       false},
  };
  for (const Case& test : cases) {
    // The fixture pins the case's format, so the delivered text is wrapped in that format's tool
    // message.
    BatchFixture batch({"c1"}, test.format);
    const Cid returned = batch.returned(0, "line 1\nline 2", test.input);
    const auto delivered = batch.deliver(0, test.delivered);
    EXPECT_EQ(outcome(delivered), test.expected) << test.format << " " << test.delivered;
    // A refused delivery journals nothing and does not latch, so there is no closing event to
    // inspect.
    if (!delivered) {
      EXPECT_FALSE(batch.session.append_failed());
      continue;
    }
    const frame::EventNode& event = batch.event(*batch.slot(0).closing);
    EXPECT_EQ(event.payload.origin, test.origin);
    EXPECT_EQ(event.payload.kind, test.origin == Origin::tool ? EventKind::observation() : EventKind::intervention());
    EXPECT_EQ(event.payload.depth, test.origin == Origin::tool ? 0u : 1u);
    EXPECT_EQ(event.payload.sources, test.derived ? CidSet{returned} : CidSet{});
    EXPECT_EQ(event.parents, (CidSet{batch.invocations[0], returned}));
  }

  // A message of another shape than the pinned format's is refused.
  BatchFixture batch({"c1"});
  batch.returned(0, "out");
  // In order: missing tool_call_id, a wrong id, a wrong role, array content, an extra key, and the
  // responses shape.
  for (const char* message : {R"({"content":"out","role":"tool"})",
                              R"({"content":"out","role":"tool","tool_call_id":"c2"})",
                              R"({"content":"out","role":"user","tool_call_id":"c1"})",
                              R"({"content":["out"],"role":"tool","tool_call_id":"c1"})",
                              R"({"content":"out","name":"f","role":"tool","tool_call_id":"c1"})",
                              R"({"call_id":"c1","output":"out","type":"function_call_output"})"})
    EXPECT_EQ(outcome(batch.session.record_tool_delivery(batch.invocations[0], json_of(message))),
              "frame integrity: tool delivery does not match its original provider slot")
        << message;
}

// Interruption closes each open slot with a notice that says what the harness knows, depending on
// the slot's state. Queued becomes not_started, started becomes uncertain, and returned and failed
// keep their state. The returned messages are the whole restored list, not just the notices.
TEST(ToolBatches, InterruptionClosesEveryOpenSlotWithANoticeOfWhatTheHarnessKnows) {
  BatchFixture batch({"c1", "c2", "c3", "c4"});
  ASSERT_TRUE(batch.session.start_tool_call(batch.invocations[1]));
  const Cid third = batch.returned(2, "three");
  // Both retained outputs are external outputs of this batch, so the failed return below may cite
  // them as sources.
  const Cid out_a = batch.session.retain_tool_output("log", byte_view("a")).value();
  const Cid out_b = batch.session.retain_tool_output("log", byte_view("b")).value();
  // The sources are passed as b then a, and the notice lists them in that same order.
  const Cid fourth = batch.returned(3, "four", ToolReturnInput::failed({out_b, out_a}));

  const std::vector<json::Value> messages = batch.session.interrupt_tool_batch("r").value();
  const auto notice = [&](std::size_t i, const std::string& text) {
    return tool_message("openai", "c" + std::to_string(i + 1),
                        "Harness notice for invocation " + text_of(batch.invocations[i]) + ": " + text + " Reason: r");
  };
  const std::vector<json::Value> expected = {
      notice(0, "The harness did not start this call."),
      notice(1,
             "The harness did not observe this call return. It may have had side effects; verify state before "
             "deciding whether to issue a new call."),
      notice(2, "The harness observed a return but did not finish its presentation. Retained return: " +
                    text_of(third) + ". Additional retained sources: . Use re_read for bounded access."),
      notice(3, "The harness observed a typed tool failure but did not finish its presentation. Retained return: " +
                    text_of(fourth) + ". Additional retained sources: " + text_of(out_b) + ", " + text_of(out_a) +
                    ". Use re_read for bounded access."),
  };
  // Six messages: the prompt and the envelope, followed by one notice per slot.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(std::vector<json::Value>(messages.begin() + 2, messages.end()), expected);

  const ToolSlotState states[] = {ToolSlotState::not_started, ToolSlotState::uncertain, ToolSlotState::returned,
                                  ToolSlotState::failed};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(batch.slot(i).state, states[i]) << i;
    EXPECT_FALSE(batch.slot(i).open()) << i;
  }
  // A notice derives from a tool's return and names what it retained.
  const frame::EventNode& closing = batch.event(*batch.slot(3).closing);
  // A notice's parents are the invocation, the return and each retained source, but only the
  // return is its derivation source.
  EXPECT_EQ(closing.parents, (CidSet{batch.invocations[3], fourth, out_a, out_b}));
  EXPECT_EQ(closing.payload.sources, CidSet{fourth});
  // A call that never started has no return to cite, so its notice's only parent is the
  // invocation.
  EXPECT_EQ(batch.event(*batch.slot(0).closing).parents, CidSet{batch.invocations[0]});

  // Nothing is left open: a second interruption journals nothing.
  const std::uint64_t length = batch.session.journal_len();
  // The second call returns the same restored messages with a new reason, because every slot is
  // already closed.
  EXPECT_EQ(batch.session.interrupt_tool_batch("again").value(), messages);
  EXPECT_EQ(batch.session.journal_len(), length);
  EXPECT_EQ(outcome(batch.session.ensure_no_open_tool_batch()), "success");
}

// tool_recovery_notice is called directly on a hand-built slot and facts, without a session. The
// pinned provider_format alone picks the message shape: openai and anthropic share a tool-role
// message with an id, ollama omits the id, and responses uses function_call_output. An unknown or
// absent format is refused.
TEST(ToolBatches, RecoveryNoticesTakeThePinnedFormatsToolMessageShape) {
  ToolSlot slot;
  slot.invocation = record_cid("invocation");
  slot.call = tool_call("c1");
  const std::string content =
      "Harness notice for invocation " + text_of(slot.invocation) + ": The harness did not start this call. Reason: r";
  JournalFacts facts;
  const std::pair<std::optional<std::string>, std::string> formats[] = {
      {"openai", R"({"content":")" + content + R"(","role":"tool","tool_call_id":"c1"})"},
      {"anthropic", R"({"content":")" + content + R"(","role":"tool","tool_call_id":"c1"})"},
      {"ollama", R"({"content":")" + content + R"(","role":"tool"})"},
      {"responses", R"({"call_id":"c1","output":")" + content + R"(","type":"function_call_output"})"},
      {"gemini", "frame integrity: unsupported tool wire format"},
      {std::nullopt, "frame integrity: unsupported tool wire format"},
  };
  for (const auto& [format, expected] : formats) {
    facts.provider_format = format;
    const auto notice = tool_recovery_notice(facts, slot, "r");
    // A success is compared as compact JSON text and a refusal as its display text, so one
    // expected string covers both.
    EXPECT_EQ(notice ? compact_json(*notice) : notice.error().display(), expected);
  }

  facts.provider_format = "openai";
  // A returned or failed slot here has no returned Cid, so the notice has nothing to cite. The
  // other states have nothing left to close.
  const std::pair<ToolSlotState, const char*> states[] = {
      {ToolSlotState::returned, "frame integrity: observed return is absent"},
      {ToolSlotState::failed, "frame integrity: observed return is absent"},
      {ToolSlotState::not_started, "frame integrity: tool invocation has no unresolved protocol slot"},
      {ToolSlotState::uncertain, "frame integrity: tool invocation has no unresolved protocol slot"},
      {ToolSlotState::host_resolved, "frame integrity: tool invocation has no unresolved protocol slot"},
  };
  for (const auto& [state, expected] : states) {
    slot.state = state;
    EXPECT_EQ(outcome(tool_recovery_notice(facts, slot, "r")), expected);
  }
}

// Retained outputs are named, parented by the batch's reply, and citable only once per invocation.
// Sources can be attached with the return or afterwards, but only to an external return that has
// not yet been delivered.
TEST(ToolBatches, RetainedSourcesAreThisBatchsOwnToolOutputsCitedOnce) {
  BatchFixture batch({"c1", "c2"});
  EXPECT_EQ(outcome(batch.session.retain_tool_output("", byte_view("x"))), "frame integrity: tool output requires a name");
  const Cid output = batch.session.retain_tool_output("stdout", byte_view("x")).value();
  EXPECT_EQ(batch.event(output).parents, CidSet{batch.reply});
  const Cid& first = batch.invocations[0];

  ASSERT_TRUE(batch.session.start_tool_call(first));
  // In order: the same output twice, a Cid that was never journalled, the reply, and another
  // invocation. The last two are admitted events but not this batch's outputs.
  const std::pair<std::vector<Cid>, const char*> refused[] = {
      {{output, output}, "frame integrity: duplicate retained tool source"},
      {{record_cid("never admitted")}, "frame integrity: retained tool source is not admitted"},
      {{batch.reply}, "frame integrity: retained source is not an external output from this batch"},
      {{batch.invocations[1]}, "frame integrity: retained source is not an external output from this batch"},
  };
  for (const auto& [sources, expected] : refused)
    EXPECT_EQ(outcome(batch.session.record_tool_return(first, byte_view("r"), ToolReturnInput::observed(sources))),
              expected);
  // Built by aggregate initialisation because ToolReturnInput::host() takes no sources; a host
  // return that claims one is refused.
  EXPECT_EQ(outcome(batch.session.record_tool_return(first, byte_view("r"), {ToolReturnKind::host, {}, {output}})),
            "frame integrity: host and retrieval returns cannot claim external tool sources");
  ASSERT_TRUE(batch.session.record_tool_return(first, byte_view("r"), ToolReturnInput::observed({})));

  // Attached after the return: none journals nothing, each source once.
  const std::uint64_t length = batch.session.journal_len();
  // Attaching an empty list succeeds without writing anything, as the unchanged length shows.
  EXPECT_EQ(outcome(batch.session.record_tool_sources(first, {})), "success");
  EXPECT_EQ(batch.session.journal_len(), length);
  const std::vector<Cid> sources = {output};
  EXPECT_EQ(outcome(batch.session.record_tool_sources(first, sources)), "success");
  EXPECT_EQ(batch.slot(0).sources, sources);
  // A source already attached to this invocation cannot be attached again.
  EXPECT_EQ(outcome(batch.session.record_tool_sources(first, sources)), "frame integrity: duplicate retained tool source");

  // A host's substitute and a delivered return take no more sources.
  batch.returned(1, "h", ToolReturnInput::host());
  EXPECT_EQ(outcome(batch.session.record_tool_sources(batch.invocations[1], sources)),
            "frame integrity: source attachment requires an undelivered external return");
  ASSERT_TRUE(batch.deliver(0, "r"));
  EXPECT_EQ(outcome(batch.session.record_tool_sources(first, sources)),
            "frame integrity: source attachment requires an undelivered external return");
  EXPECT_FALSE(batch.session.append_failed());
}

// A re_read call returns a page of text that a retrieval already delivered. Its return must use
// the retrieval kind, hold valid UTF-8, and match an admitted receipt exactly. The return event
// then takes the receipt's events as parents. Only an invocation of the re_read tool may return a
// retrieval.
TEST(ToolBatches, AReReadCallReturnsOnlyAnAdmittedPageOfTheJournal) {
  BatchFixture batch({"c1"}, "openai", "re_read");
  const Cid& call = batch.invocations[0];
  ASSERT_TRUE(batch.session.start_tool_call(call));
  // The page text a retrieval delivered, and the events it carries.
  facts_of(batch.session).retrieval_receipts.emplace("page", std::vector<Cid>{batch.reply});
  const std::pair<ToolReturnInput, const char*> cases[] = {
      {ToolReturnInput::observed({}), "frame integrity: re_read must preserve retrieval or host provenance"},
      {ToolReturnInput::failed({}), "frame integrity: re_read must preserve retrieval or host provenance"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(outcome(batch.session.record_tool_return(call, byte_view("page"), input)), expected);
  EXPECT_EQ(outcome(batch.session.record_tool_return(call, byte_view("\xc3\x28"), ToolReturnInput::retrieval())),
            "frame integrity: invalid utf-8 sequence of 1 bytes from index 0");
  // "pag" is a strict prefix of the receipt's text; only an exact match is admitted.
  EXPECT_EQ(outcome(batch.session.record_tool_return(call, byte_view("pag"), ToolReturnInput::retrieval())),
            "frame integrity: retrieval return has no exact admitted receipt");
  const Cid returned = batch.session.record_tool_return(call, byte_view("page"), ToolReturnInput::retrieval()).value();
  // The parents are the invocation plus every Cid listed in the matching receipt.
  EXPECT_EQ(batch.event(returned).parents, (CidSet{call, batch.reply}));
  EXPECT_EQ(batch.event(returned).payload.origin, Origin::harness);

  BatchFixture other({"c1"});
  ASSERT_TRUE(other.session.start_tool_call(other.invocations[0]));
  // The same receipt in a batch whose tool is not re_read is still refused, because the check is
  // on the invocation.
  facts_of(other.session).retrieval_receipts.emplace("page", std::vector<Cid>{other.reply});
  EXPECT_EQ(outcome(other.session.record_tool_return(other.invocations[0], byte_view("page"),
                                                     ToolReturnInput::retrieval())),
            "frame integrity: retrieval return requires the re_read invocation");
}

// A memory store lets the test overwrite the run's head file directly, standing in for a second
// writer. The next journalled step sees that the head has moved, fails with a writer conflict and
// latches the session. From then on every step returns the latch text.
TEST(ToolBatches, AStepTheHostWouldActOnLatchesWhenAnotherWriterMovedTheHead) {
  StoreSetup setup(Backend::memory_env);
  Session session = Session::create(setup.open(1 << 20).value(), {}).value();
  const Cid reply = record_pending_reply(session, "openai");
  const std::vector<json::Value> calls = tool_calls({"c1"});
  const Cid invocation = session.begin_tool_batch(reply, calls, batch_messages("openai", calls)).value()[0];
  ASSERT_TRUE(session.start_tool_call(invocation));
  // The head is planted at the reply, which is behind the invocation and start events this session
  // appended.
  setup.plant("heads/" + text_of(session.run()), text_of(reply) + "\n");

  EXPECT_TRUE(outcome(session.record_tool_return(invocation, byte_view("x"), ToolReturnInput::observed({})))
                  .starts_with("run writer conflict: run "));
  EXPECT_TRUE(session.append_failed());
  // After the latch, neither interruption nor a fresh start is attempted; both return the latch
  // display.
  EXPECT_EQ(outcome(session.interrupt_tool_batch("r")), kLatchDisplay);
  EXPECT_EQ(outcome(session.start_tool_call(invocation)), kLatchDisplay);
}

}  // namespace
}  // namespace vorn::harness
