/*
 * Tests the Session lifecycle: creation writes a run node, its root event and a checkpoint head
 * file; each append chains a journal node onto the previous head; failures latch, so later appends
 * and checks return kLatchDisplay. SessionOnFiles runs the file-level tests on both the disk and
 * the memory_env backend through StoreSetup, which also lets a test plant files and list
 * directories. The tests that need no files use in-memory sessions from fresh_session and cover
 * configuration limits, event admission rules, root switching, tool batch checks and the record
 * services used by the verifier.
 */
#include "agent-harness/src/session.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent-frame/src/event_cbor.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "agent-harness/tests/session_fixtures.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::harness {
namespace {

using frame::EventKind;
using frame::Origin;
using namespace vorn::harness::testing;

// An operator observation admitted and journalled; its event.
Cid observe(Session& session, std::string_view text, CidSet parents = {}) {
  // Operator origin, no sources and depth 0, then journalled as an Observation, so the returned
  // event is admitted and recorded.
  auto event = session.admit_event(Origin::operator_, EventKind::observation(), byte_view(text), std::move(parents),
                                   {}, 0);
  EXPECT_TRUE(event) << outcome(event);
  EXPECT_EQ(outcome(session.append(journal::Observation{event->cid})), "success");
  return event->cid;
}

class SessionOnFiles : public ::testing::TestWithParam<Backend> {
 protected:
  // Opens the store with the config's record-byte limit before creating the session; .value()
  // fails the test on either error.
  Session create(SessionConfig config = {}) {
    return Session::create(setup_.open(config.max_record_bytes).value(), std::move(config)).value();
  }
  std::string read(const std::string& path) {
    std::string out;
    return setup_.env().read_file(path, {}, out) ? out : "<none>";
  }
  StoreSetup setup_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Each, SessionOnFiles, ::testing::Values(Backend::disk, Backend::memory_env),
                         testing::backend_name);

// A new session's head is its run node, which alone counts as journal length 1, and its checkpoint
// file heads/<run> holds the run CID plus a newline. A second session gets a different run and
// root, and each session adds one entry under heads and one under locks.
TEST_P(SessionOnFiles, CreationWritesTheRunNodeItsRootAndTheFirstHead) {
  const Session session = create();
  const std::string run = text_of(session.run());
  EXPECT_EQ(session.head(), session.run());
  EXPECT_EQ(session.journal_len(), 1u);
  EXPECT_EQ(session.checkpoint_path(), setup_.base() + "/heads/" + run);
  EXPECT_EQ(read(*session.checkpoint_path()), run + "\n");

  const std::string node = session.store().read_record_checked(session.run()).value();
  const std::string hex = vorn::testing::to_hex(byte_view(node));
  // {"parents": [], "payload": {"run": {"root": <link>, ...}}}
  EXPECT_TRUE(hex.starts_with("a267706172656e747380677061796c6f6164a16372756ea364726f6f74d82a58250001711e20"));
  EXPECT_TRUE(hex.ends_with("66736368656d6102")) << hex;  // "schema": 2

  // The root's material: the contract and a fresh 32-byte nonce.
  const frame::RootEvent root = load_root_event(session.store(), session.root()).value();
  EXPECT_EQ(root.kind, frame::RootKind::harness_event);
  EXPECT_EQ(root.seq, 0u);
  const std::string material = session.store().read_source_verified(root.content).value();
  EXPECT_TRUE(material.starts_with(R"({"configuration":{"admitted_inputs":[],"authority":"local-session",)"))
      << material;
  const json::Value document = json_of(material);
  const json::Array& nonce = document.as_object().find("invocation_nonce")->as_array();
  ASSERT_EQ(nonce.size(), 32u);
  // JSON numbers only bound-checked here: each nonce element must fit in a byte.
  for (const json::Value& byte : nonce) EXPECT_LE(byte.as_unsigned(), 255u);

  const Session second = create();
  EXPECT_NE(second.run(), session.run());
  EXPECT_NE(second.root(), session.root());
  EXPECT_EQ(setup_.names("heads").size(), 2u);
  EXPECT_EQ(setup_.names("locks").size(), 2u);
}

// Overwriting the head file stands in for another writer: the append finds a head other than the
// one it expects, reports both, latches, and leaves the planted head in place.
TEST_P(SessionOnFiles, AHeadMovedBehindTheSessionIsAConflictThatLatches) {
  Session session = create();
  const Cid first = observe(session, "hello");
  const std::string expected = text_of(session.head());
  const std::string planted = text_of(first);
  setup_.plant("heads/" + text_of(session.run()), planted + "\n");

  auto event = session.admit_event(Origin::operator_, EventKind::observation(), byte_view("again"), {}, {}, 0);
  ASSERT_TRUE(event);
  EXPECT_EQ(outcome(session.append(journal::Observation{event->cid})),
            "run writer conflict: run " + text_of(session.run()) + " expected head " + expected + ", current head " +
                planted + "; resume the current locator or create a new run explicitly");
  EXPECT_TRUE(session.append_failed());
  // Once latched, the append is refused with kLatchDisplay before touching the head file.
  EXPECT_EQ(outcome(session.append(journal::Observation{event->cid})), kLatchDisplay);
  EXPECT_EQ(read(*session.checkpoint_path()), planted + "\n");
}

// The lock lives as long as the Session object; a second store on the same directory can take it
// only after reset() drops the session.
TEST_P(SessionOnFiles, TheSessionHoldsItsRunsLockUntilDropped) {
  std::optional<Session> session(create());
  const Cid run = session->run();
  const FrameStore other = setup_.open(1024).value();
  EXPECT_EQ(outcome(lock_run(other, run, run)),
            "run writer conflict: run " + text_of(run) + " already has a writer; release its session before resuming");
  session.reset();
  EXPECT_EQ(outcome(lock_run(other, run, run)), "success");
}

// The appended projection names a record that does not exist: the journal node is still written,
// as the check on node shows, but the verifier's refusal latches the session and leaves both head
// and checkpoint on the old node.
TEST_P(SessionOnFiles, ARecordTheVerifierRefusesIsStoredButNeverBecomesTheHead) {
  Session session = create();
  const Cid head = session.head();
  const journal::Projection unknown{record_cid("no such projection")};
  // Computes the CID the append would give the node, dag-cbor over {record, {previous head}}.
  const Cid node = frame::profile_cid(frame::kDagCborCodec, encode_journal_node(JournalNode{unknown, CidSet{head}}));
  EXPECT_EQ(outcome(session.append(unknown)), "frame storage: node not found: " + text_of(unknown.projection));
  EXPECT_TRUE(session.append_failed());
  EXPECT_EQ(session.head(), head);
  EXPECT_EQ(read(*session.checkpoint_path()), text_of(head) + "\n");
  EXPECT_TRUE(session.store().read_record_checked(node));
}

// An empty authority fails contract validation before any record is written, though the store's
// base directory already exists.
TEST_P(SessionOnFiles, ARefusedContractStillLeavesTheStoreDirectory) {
  SessionConfig config;
  config.authority = "";
  EXPECT_EQ(outcome(Session::create(setup_.open(config.max_record_bytes).value(), config)),
            "frame access denied: authority and all hard budgets must be nonempty");
  EXPECT_TRUE(setup_.names().empty());
  EXPECT_TRUE(setup_.env().list_directory(setup_.base()));
}

TEST_P(SessionOnFiles, AContractTooDeepForItsRunNodeWritesNothing) {
  // A number inside `auxiliary`, `levels` deep with the contract's own object
  // as the first level: the reader takes 127, the run node holding it fewer.
  const auto contract = [](std::size_t levels) {
    return parse_session_config("{\"auxiliary\":" + std::string(levels - 1, '[') + "0" +
                                std::string(levels - 1, ']') + "}");
  };
  // 125 to 127 levels all parse, yet each fails with DepthLimit when the run node is decoded, and
  // a fresh store per level shows nothing was written; 124 levels succeed.
  for (std::size_t levels : {125, 126, 127}) {
    StoreSetup setup(GetParam());
    const auto config = contract(levels);
    ASSERT_TRUE(config) << levels;
    EXPECT_EQ(outcome(Session::create(setup.open(config->max_record_bytes).value(), *config)),
              "frame storage: failed to decode value from canonical dag-cbor: DepthLimit")
        << levels;
    EXPECT_TRUE(setup.names().empty()) << levels;
  }
  EXPECT_EQ(outcome(Session::create(setup_.open(1 << 20).value(), contract(124).value())), "success");
}

// An in-memory session refuses a zero record limit and, having no files, has no checkpoint path.
TEST(Session, InMemoryNeedsARecordLimitAndHasNoCheckpoint) {
  SessionConfig config;
  config.max_record_bytes = 0;
  EXPECT_EQ(outcome(Session::in_memory(config)), "harness budget exhausted: record bytes limit must be positive");
  EXPECT_EQ(fresh_session().checkpoint_path(), std::nullopt);
}

TEST(Session, AContractTooDeepForItsRunNodeIsReadButCannotOpenARun) {
  // 126 nested empty arrays inside the contract object, too deep for the run node, as in the
  // file-backed case.
  const std::string deep = "{\"auxiliary\":" + std::string(126, '[') + std::string(126, ']') + "}";
  const auto config = parse_session_config(deep);
  ASSERT_TRUE(config);
  EXPECT_EQ(outcome(Session::in_memory(*config)), "frame storage: failed to decode value from canonical dag-cbor: DepthLimit");
}

// The run node counts toward max_history_nodes: a limit of 2 leaves room for one observation,
// while a limit of 1 is full from creation, so the first append fails, latches, and leaves head
// and length unchanged.
TEST(Session, TheHistoryBudgetCountsTheRunNodeAndItsFailureLatches) {
  SessionConfig config;
  config.max_history_nodes = 2;
  Session session = fresh_session(config);
  observe(session, "one");
  EXPECT_EQ(session.journal_len(), 2u);

  config.max_history_nodes = 1;
  Session tight = fresh_session(config);
  auto event = tight.admit_event(Origin::operator_, EventKind::observation(), byte_view("x"), {}, {}, 0);
  ASSERT_TRUE(event);
  const Cid head = tight.head();
  EXPECT_EQ(outcome(tight.append(journal::Observation{event->cid})), "harness budget exhausted: session journal");
  EXPECT_EQ(outcome(tight.append(journal::Observation{event->cid})), kLatchDisplay);
  EXPECT_EQ(tight.head(), head);
  EXPECT_EQ(tight.journal_len(), 1u);
}

// The new head is the dag-cbor CID of a node holding the record and naming the previous head, here
// the run node.
TEST(Session, AnAppendMovesTheHeadToTheNodeNamingThePreviousOne) {
  Session session = fresh_session();
  const Cid run = session.head();
  const Cid event = observe(session, "hi");
  const JournalNode node{journal::Observation{event}, CidSet{run}};
  EXPECT_EQ(session.head(), frame::profile_cid(frame::kDagCborCodec, encode_journal_node(node)));
  EXPECT_EQ(session.journal_len(), 2u);
}

// Admitting an operator observation creates its own operator_prompt root with seq 1, but the
// session keeps the run's root until that observation is journalled; events admitted afterwards
// use the new root and continue the count at seq 2.
TEST(Session, AnOperatorObservationGetsItsOwnRootOnceJournalled) {
  Session session = fresh_session();
  const Cid run_root = session.root();
  auto pending = session.admit_event(Origin::operator_, EventKind::observation(), byte_view("task"), {}, {}, 0);
  ASSERT_TRUE(pending);
  const frame::RootEvent own = load_root_event(session.store(), pending->body.root).value();
  EXPECT_EQ(own.kind, frame::RootKind::operator_prompt);
  EXPECT_EQ(own.seq, 1u);

  // Admitted before the append: still the run's root.
  auto early = session.admit_event(Origin::model, EventKind::observation(), byte_view("m"), {}, {}, 0);
  EXPECT_EQ(early->body.root, run_root);
  ASSERT_EQ(outcome(session.append(journal::Observation{pending->cid})), "success");
  EXPECT_EQ(session.root(), pending->body.root);
  auto late = session.admit_event(Origin::model, EventKind::observation(), byte_view("m"), {}, {}, 0);
  EXPECT_EQ(late->body.root, pending->body.root);
  EXPECT_EQ(late->body.seq, 2u);
}

// Admission checks verdict parents, origins, sources against parents, known parents and retrieval
// sources. A refused admission leaves journal and latch untouched, and even the successful verdict
// adds nothing because it is never appended.
TEST(Session, EventsAreAdmittedByTheFrameRules) {
  Session session = fresh_session();
  const Cid prompt = observe(session, "prompt");
  auto reply = session.admit_event(Origin::model, EventKind::observation(), byte_view("reply"), {prompt}, {}, 0);
  ASSERT_TRUE(reply);
  ASSERT_EQ(outcome(session.append(journal::Observation{reply->cid})), "success");
  const Cid unknown = record_cid("never admitted");

  struct Case {
    const char* name;
    Origin origin;
    EventKind kind;
    CidSet parents;
    CidSet sources;
    std::uint32_t depth;
    std::string expected;
  };
  const EventKind verdict = EventKind::of_verdict(frame::VerdictKind::answer);
  const Case cases[] = {
      {"verdict on a model reply", Origin::harness, verdict, {reply->cid}, {reply->cid}, 1, "success"},
      {"verdict with two parents", Origin::harness, verdict, {reply->cid, prompt}, {reply->cid}, 1,
       "frame integrity: invalid event: a verdict must name exactly one model reply observation as its parent"},
      {"verdict on an operator observation", Origin::harness, verdict, {prompt}, {prompt}, 1,
       "frame integrity: invalid event: a verdict must name exactly one model reply observation as its parent"},
      {"model intervention", Origin::model, EventKind::intervention(), {prompt}, {}, 1,
       "frame integrity: invalid event: generated interventions and verdicts must have harness origin"},
      {"source outside the parents", Origin::harness, EventKind::intervention(), {}, {prompt}, 1,
       "frame integrity: invalid event: derivation sources must also be causal parents"},
      {"unknown parent", Origin::tool, EventKind::observation(), {unknown}, {}, 0,
       "frame integrity: event reference is absent or unauthorized: " + text_of(unknown)},
      {"retrieval without a source", Origin::model, EventKind::retrieval(), {reply->cid}, {}, 0,
       "frame integrity: derived source is absent"},
  };
  for (const Case& c : cases) {
    const std::uint64_t length = session.journal_len();
    auto admitted = session.admit_event(c.origin, c.kind, byte_view(std::string_view("payload")), c.parents,
                                        c.sources, c.depth);
    EXPECT_EQ(outcome(admitted), c.expected) << c.name;
    EXPECT_EQ(session.journal_len(), length) << c.name;
    EXPECT_FALSE(session.append_failed()) << c.name;
  }
}

// Facts are edited directly: a slot listed in batch_invocations keeps the batch open until it has
// a closing and a settled state, here uncertain. latch() then makes both checks return
// kLatchDisplay.
TEST(Session, ToolSlotChecksRefuseWorkWhileABatchIsOpen) {
  Session session = fresh_session();
  const Cid event = observe(session, "x");
  EXPECT_EQ(outcome(session.ensure_no_open_tool_batch()), "success");
  EXPECT_EQ(outcome(session.find_tool_slot(event)), "frame integrity: tool invocation is not admitted");

  // A slot as a batch leaves it: in the slots and in the batch's invocations.
  ToolSlot& slot = facts_of(session).tool_slots[event];
  slot.invocation = event;
  facts_of(session).batch_invocations.push_back(event);
  EXPECT_EQ(outcome(session.ensure_no_open_tool_batch()),
            "frame integrity: tool batch is incomplete; record delivery or interrupt_tool_batch before continuation");
  EXPECT_EQ(session.find_tool_slot(event).value()->invocation, event);
  slot.closing = event;
  slot.state = ToolSlotState::uncertain;
  EXPECT_EQ(outcome(session.ensure_no_open_tool_batch()), "success");

  session.latch();
  EXPECT_EQ(outcome(session.ensure_no_open_tool_batch()), kLatchDisplay);
  EXPECT_EQ(outcome(session.find_tool_slot(event)), kLatchDisplay);
}

// Pins round-trip through the store under pins_record_cid. Right after creation head equals run,
// so the first two texts parse to the run twice; the raw-codec CID makes a call that includes it
// fail. An empty catalog list loads, while the root CID is refused as a page, and only the storage
// prefix of that error is checked.
TEST(Session, ServicesForTheVerifierNameAndLoadRecords) {
  Session session = fresh_session();
  const Pins pins{"goal", {{ContextCardKind::Objective, session.run()}}};
  ASSERT_TRUE(put_canonical_record(session.store(), encode_pins(pins)));
  EXPECT_EQ(load_semantic_pins(session.store(), pins_record_cid(pins)).value(), pins);

  const std::vector<std::string> texts{text_of(session.run()), text_of(session.head()),
                                       text_of(frame::cid_for_raw_bytes({})), "x"};
  EXPECT_EQ(parse_cid_texts(std::span(texts).first(2)).value(), (std::vector<Cid>{session.run(), session.run()}));
  EXPECT_EQ(outcome(parse_cid_texts(std::span(texts).subspan(1))),
            "frame integrity: CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55");
  EXPECT_EQ(outcome(load_catalog_pages(session.store(), std::vector<Cid>{})), "success");
  EXPECT_EQ(outcome(load_catalog_pages(session.store(), std::vector<Cid>{session.root()})).substr(0, 15),
            "frame storage: ");
}

}  // namespace
}  // namespace vorn::harness
