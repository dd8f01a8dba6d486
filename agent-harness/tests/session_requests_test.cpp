/*
 * Tests of recording caller requests in the session journal. Recording renders the body into a
 * projection, a template and a request record, and keeps a memo that must match what the store
 * returns. Bodies without messages are refused, and the first provider format pins the session.
 * Messages already in context reuse their events, and each new message is classified as an event
 * by its role. Requests are blocked by an open tool batch, the latch, or a dropped semantic pin.
 * Selected spans and roles, transcripts and host messages are also checked. The tests write into
 * JournalFacts through the fixtures to set up states that no journal produces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "agent-harness/tests/session_fixtures.hpp"

namespace vorn::harness {
namespace {

using frame::EventKind;
using frame::Origin;
using namespace vorn::harness::testing;

// The event CIDs of projection entries in order, in the shape of `context_events`.
std::vector<Cid> events_of(const std::vector<Entry>& entries) {
  std::vector<Cid> events;
  for (const Entry& entry : entries) events.push_back(entry.event);
  return events;
}

// Looks an event up in the session's facts; `at` throws for an unknown CID, which fails the test.
const frame::EventNode& event(const Session& session, const Cid& cid) { return session.facts().events.at(cid); }

// For "responses" a string input "hi" is rewritten as a one-message array under "input". The
// template keeps the body with that array emptied.
TEST(Requests, ACallersBodyIsRecordedWithItsMessagesUnderTheFormatsKey) {
  Session session = fresh_session();
  const auto commit = session.record_request(json_of(R"({"input":"hi","model":"m"})"), "responses");
  ASSERT_TRUE(commit) << outcome(commit);
  EXPECT_EQ(commit->body, R"({"input":[{"content":"hi","role":"user"}],"model":"m"})");
  // The observation, the projection and the request.
  EXPECT_EQ(session.journal_len(), 4u);

  const Projection projection = load_projection(session.store(), commit->projection).value();
  EXPECT_EQ(projection.renderer, "json-messages-v1");
  EXPECT_EQ(projection.field, "input");
  EXPECT_EQ(session.store().read_source_verified(projection.template_).value(), R"({"input":[],"model":"m"})");
  ASSERT_EQ(projection.entries.size(), 1u);
  const Entry& entry = projection.entries[0];
  EXPECT_EQ(entry.role, "user");
  EXPECT_EQ(session.store().read_source_verified(entry.source).value(), R"({"content":"hi","role":"user"})");
  // The span covers the whole 30-byte source {"content":"hi","role":"user"}.
  EXPECT_EQ(entry.span, (frame::Span{0, 30}));
  EXPECT_EQ(event(session, entry.event).payload.origin, Origin::operator_);

  const RequestRecord request = load_request_record(session.store(), commit->request).value();
  EXPECT_EQ(request.format, "responses");
  EXPECT_EQ(request.projection, commit->projection);
  // The commitment is the CID of the exact body bytes returned, binding the record to the text the
  // caller sends.
  EXPECT_EQ(request.commitment, frame::cid_for_raw_bytes(byte_view(commit->body)));
  EXPECT_EQ(session.facts().provider_format, "responses");
  EXPECT_EQ(session.facts().context_events, std::vector<Cid>{entry.event});
}

// Checking an append reads what the session has just stored from what it
// kept as it stored it, which must be exactly what reading the store gives.
TEST(Requests, WhatTheSessionKeepsAsItStoresIsWhatTheStoreGivesBack) {
  Session session = fresh_session();
  const json::Value body =
      json_of(R"({"messages":[{"role":"user","content":"q"},{"role":"system","content":"s"}],"model":"m"})");
  const RequestCommit commit = session.record_request(body, "openai").value();
  const RecordMemo& memo = SessionInternals::memo(session);
  const FrameStore& store = session.store();
  const auto projection = memo.projections.find(commit.projection);
  ASSERT_TRUE(projection);
  EXPECT_EQ(*projection, load_projection(store, commit.projection).value());
  const auto request = memo.requests.find(commit.request);
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, load_request_record(store, commit.request).value());
  const Cid operator_root = session.facts().operator_root;
  const auto root = memo.roots.find(operator_root);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, load_root_event(store, operator_root).value());

  // Besides the records, the template, the body commitment and every entry source must sit in the
  // memo byte-for-byte as the store returns them.
  std::vector<Cid> sources{projection->template_, request->commitment};
  for (const Entry& entry : projection->entries) sources.push_back(entry.source);
  for (const Cid& source : sources) {
    const auto kept = memo.sources.find(source);
    ASSERT_TRUE(kept) << frame::cid_text(source);
    EXPECT_EQ(*kept, store.read_source_verified(source).value());
  }
}

// Each body is refused and the journal stays at the one node a fresh session starts with. A
// non-object body gets its own message before any message lookup.
TEST(Requests, BodiesThatCarryNoMessagesAreRefusedBeforeAnythingIsJournalled) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"input":"hi"})", "frame integrity: request has no message input"},  // format "Responses" reads "messages"
      {R"({"messages":{}})", "frame integrity: request has no message input"},
      {R"({"messages":null})", "frame integrity: request has no message input"},
      {R"(["messages"])", "frame integrity: request must be an object"},
  };
  for (const auto& [body, expected] : cases) {
    Session session = fresh_session();
    EXPECT_EQ(outcome(session.record_request(json_of(body), "Responses")), expected) << body;
    EXPECT_EQ(session.journal_len(), 1u) << body;
  }
  Session session = fresh_session();
  // A format with no renderer is refused by `record_rendered_request` itself.
  EXPECT_EQ(outcome(session.record_rendered_request(json_of("{}"), "gemini", {})),
            "frame integrity: unsupported provider renderer");

  // An empty messages array is valid and yields a projection with no entries.
  const auto empty = session.record_request(json_of(R"({"messages":[]})"), "openai");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, R"({"messages":[]})");
  EXPECT_TRUE(load_projection(session.store(), empty->projection).value().entries.empty());
}

// After the first format is pinned, a different one is refused without journalling. This is not an
// append failure.
TEST(Requests, TheFirstFormatPinsTheSession) {
  Session session = fresh_session();
  ASSERT_TRUE(session.record_request(json_of(R"({"messages":[{"role":"user","content":"a"}]})"), "openai"));
  const std::uint64_t length = session.journal_len();
  EXPECT_EQ(outcome(session.record_request(json_of(R"({"messages":[{"role":"user","content":"b"}]})"), "anthropic")),
            "frame access denied: provider format changed within the session");
  EXPECT_EQ(session.journal_len(), length);
  EXPECT_FALSE(session.append_failed());
  // "composition-context-v1" is accepted without replacing the pinned "openai" format.
  EXPECT_TRUE(session.record_request(json_of(R"({"messages":[]})"), "composition-context-v1"));
  EXPECT_TRUE(session.record_request(json_of(R"({"messages":[]})"), "openai"));
  EXPECT_EQ(session.facts().provider_format, "openai");
}

// Each earlier occurrence is consumed at most once, in order. Of two identical "m1" messages, the
// first reuses the earlier event and the second gets a new one, adding a single journal node.
TEST(Requests, MessagesAlreadyInTheContextReuseTheirOccurrencesFirstInFirstOut) {
  Session session = fresh_session();
  const auto first = session.project_messages(messages_of(R"([{"role":"user","content":"m1"}])")).value();
  const std::uint64_t length = session.journal_len();
  const auto second =
      session.project_messages(messages_of(R"([{"role":"user","content":"m1"},{"role":"user","content":"m1"}])")).value();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].event, first[0].event);
  EXPECT_NE(second[1].event, first[0].event);
  EXPECT_EQ(session.journal_len(), length + 1);
  // The new occurrence follows the reused one.
  EXPECT_EQ(event(session, second[1].event).parents, CidSet{first[0].event});
  EXPECT_EQ(session.facts().context_events, events_of(second));

  // Key order differs from the previous call, yet both occurrences are reused and nothing is
  // journalled. Messages are matched by content, not text order.
  const auto third = session.project_messages(messages_of(R"([{"content":"m1","role":"user"},{"role":"user","content":"m1"}])"))
                         .value();
  EXPECT_EQ(events_of(third), events_of(second));
  EXPECT_EQ(session.journal_len(), length + 1);
}

TEST(Requests, EachNewMessageIsJournalledByItsRoleAndToolTexts) {
  Session session = fresh_session();
  // A reply is recorded first so that model and tool observations can take it as an extra parent.
  const RequestCommit asked = session.record_request(json_of(R"({"messages":[]})"), "openai").value();
  const Cid reply = session.record_reply(asked.request, byte_view("reply")).value();
  const Cid page_event = session.project_messages(messages_of(R"([{"role":"user","content":"page source"}])"))->at(0).event;
  // A retrieval receipt keyed by the text "the page" is set directly, so a tool output with that
  // text resolves to the page's event.
  facts_of(session).retrieval_receipts["the page"] = {page_event};

  const auto entries = session.project_messages(messages_of(R"([
      {"role":"system","content":"s"},
      {"role":"assistant","content":"a"},
      {"role":"tool","content":"out"},
      {"type":"function_call_output","output":"the page"},
      {"role":"user","content":[{"type":"tool_result","content":"r"}]},
      {"role":"user","content":"u"}])"));
  ASSERT_TRUE(entries) << outcome(entries);
  struct Expected {
    EventKind::Tag kind;
    Origin origin;
    std::uint32_t depth;
    CidSet extra_parents;
  };
  // System text becomes a harness intervention at depth 1. Assistant and tool output become
  // observations parented on the reply. The receipt-matched output becomes a harness intervention
  // parented on the page. A user message holding a tool_result counts as tool output, and plain
  // user text is an operator observation.
  const Expected expected[] = {
      {EventKind::Tag::intervention, Origin::harness, 1, {}},
      {EventKind::Tag::observation, Origin::model, 0, {reply}},
      {EventKind::Tag::observation, Origin::tool, 0, {reply}},
      {EventKind::Tag::intervention, Origin::harness, 1, {page_event}},
      {EventKind::Tag::observation, Origin::tool, 0, {reply}},
      {EventKind::Tag::observation, Origin::operator_, 0, {}},
  };
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const frame::EventNode& node = event(session, (*entries)[i].event);
    EXPECT_EQ(node.payload.kind.tag, expected[i].kind) << i;
    EXPECT_EQ(node.payload.origin, expected[i].origin) << i;
    EXPECT_EQ(node.payload.depth, expected[i].depth) << i;
    CidSet parents = expected[i].extra_parents;
    // Besides its extra parents, each new event is parented on the one before it.
    if (i > 0) parents.insert((*entries)[i - 1].event);
    EXPECT_EQ(node.parents, parents) << i;
  }
  // The function_call_output entry takes the role "tool".
  EXPECT_EQ((*entries)[3].role, "tool");
}

TEST(Requests, ProjectionWaitsForAnOpenToolBatchAndTheLatch) {
  Session session = fresh_session();
  // A fabricated open batch: one invocation with a slot and listed in batch_invocations.
  const Cid invocation = session.project_messages(messages_of(R"(["x"])"))->at(0).event;
  facts_of(session).tool_slots[invocation].invocation = invocation;
  facts_of(session).batch_invocations.push_back(invocation);
  const std::uint64_t length = session.journal_len();
  // While the batch is open the request is refused and nothing is journalled.
  EXPECT_EQ(outcome(session.record_request(json_of(R"({"messages":["y"]})"), "openai")),
            "frame integrity: tool batch is incomplete; record delivery or interrupt_tool_batch before continuation");
  EXPECT_EQ(session.journal_len(), length);
  facts_of(session).tool_slots.clear();
  facts_of(session).batch_invocations.clear();
  // After the batch is cleared, the latch alone makes projection fail with the latch text.
  session.latch();
  EXPECT_EQ(outcome(session.project_messages(messages_of("[]"))), kLatchDisplay);
}

TEST(Requests, CurrentSemanticPinsMustStayInTheContext) {
  Session session = fresh_session();
  const Cid pinned = session.project_messages(messages_of(R"(["keep"])"))->at(0).event;
  // A current Objective pin on the "keep" event. Any later context must still contain that event.
  facts_of(session).semantic_pins = Pins{"goal", {{ContextCardKind::Objective, pinned}}};
  EXPECT_TRUE(session.record_request(json_of(R"({"messages":["keep","more"]})"), "openai"));
  EXPECT_EQ(outcome(session.record_request(json_of(R"({"messages":["other"]})"), "openai")),
            "invalid proposal: context omits a current semantic pin (possibly a stale revision)");
}

// Each case alters one field of a valid entry. A span past the source's end, or one whose start
// exceeds its end, is absent. A wrong role is refused. A span cutting the source to `{"con` fails
// as broken JSON with the parser's message.
TEST(Requests, SelectedMaterialIsCheckedAgainstItsEntry) {
  Session session = fresh_session();
  const Entry entry = session.project_messages(messages_of(R"([{"role":"user","content":"x"}])"))->at(0);
  struct Case {
    frame::Span span;
    std::string role;
    std::string expected;
  };
  const Case cases[] = {
      {entry.span, "user", "success"},
      {{0, 99}, "user", "frame integrity: selected span is absent"},
      {{5, 4}, "user", "frame integrity: selected span is absent"},
      {entry.span, "assistant", "frame integrity: recorded role differs from selected material"},
      {{0, 5}, "user", "frame integrity: EOF while parsing a string at line 1 column 5"},
  };
  for (const Case& c : cases) {
    const Entry changed{entry.event, entry.source, c.role, c.span};
    EXPECT_EQ(outcome(check_selected_roles(session.store(), std::span(&changed, 1))), c.expected);
  }
}

// An empty transcript still journals one node and restores as empty. A later transcript replaces
// it, and restoring returns exactly that list.
TEST(Transcripts, ATranscriptIsJournalledAndGivenBack) {
  Session session = fresh_session();
  ASSERT_TRUE(session.record_messages({}));
  EXPECT_EQ(session.journal_len(), 2u);
  EXPECT_TRUE(session.restored_messages().value().empty());

  const auto list = messages_of(R"([{"role":"user","content":"q"},{"role":"assistant","content":"a"}])");
  ASSERT_TRUE(session.record_messages(list));
  const auto restored = session.restored_messages();
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, list);

  session.latch();
  // Once latched, even reading the transcript fails with the latch text.
  EXPECT_EQ(outcome(session.restored_messages()), kLatchDisplay);
}

TEST(Transcripts, HostMessagesAreHarnessInterventionsOnTheirParent) {
  Session session = fresh_session();
  const Cid parent = session.project_messages(messages_of(R"(["prompt"])"))->at(0).event;
  const std::uint64_t length = session.journal_len();
  // Only user or tool envelopes are accepted; a system envelope is refused before journalling.
  EXPECT_EQ(outcome(session.record_host_envelope(json_of(R"({"role":"system","content":"s"})"), parent)),
            "frame integrity: host envelope must be a user or tool message");
  EXPECT_EQ(session.journal_len(), length);

  // Host text becomes a user message recorded as a harness intervention at depth 1 on its parent,
  // and it joins the context.
  const Cid host = session.record_host_message("note", parent).value();
  const frame::EventNode& node = event(session, host);
  EXPECT_EQ(node.payload.kind.tag, EventKind::Tag::intervention);
  EXPECT_EQ(node.payload.origin, Origin::harness);
  EXPECT_EQ(node.payload.depth, 1u);
  EXPECT_EQ(node.parents, CidSet{parent});
  EXPECT_EQ(session.store().read_source_verified(node.payload.payload).value(), R"({"content":"note","role":"user"})");
  EXPECT_EQ(session.facts().context_events, (std::vector<Cid>{parent, host}));

  // A raw intervention stores its bytes as given and stays out of the context. Each of the two
  // calls adds one journal node.
  const Cid raw = session.record_intervention(byte_view("plain text"), parent).value();
  EXPECT_EQ(session.store().read_source_verified(event(session, raw).payload.payload).value(), "plain text");
  EXPECT_EQ(session.facts().context_events, (std::vector<Cid>{parent, host}));
  EXPECT_EQ(session.journal_len(), length + 2);
}

TEST(Transcripts, BatchTranscriptsNameAMissingEvent) {
  Session session = fresh_session();
  const Cid known = session.project_messages(messages_of(R"(["m"])"))->at(0).event;
  const Cid missing = record_cid("missing");
  const std::vector<Cid> both{known, missing};
  // A transcript fails as a whole if any listed event is unknown; the known event alone loads as
  // its message.
  EXPECT_EQ(outcome(load_batch_transcript(both, session.facts().events, session.store())),
            "frame integrity: batch transcript event is absent");
  EXPECT_EQ(load_batch_transcript(std::span(both).first(1), session.facts().events, session.store()).value(),
            messages_of(R"(["m"])"));
}

}  // namespace
}  // namespace vorn::harness
