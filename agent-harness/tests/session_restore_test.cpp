/*
 * Tests of reopening a stored run by head CID. The restored session must hold the writer's facts,
 * append one Resume node on the old head, and rewrite the run's head file. Every refusal must
 * leave the head file as it was. The Restore fixture owns a scratch directory whose "store"
 * subdirectory is opened by both writer and restorer. Writers are released (optional reset or end
 * of scope) before restoring, because a held run refuses a second writer. Crafted run roots and
 * tampered files exercise what restore verifies.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "agent-harness/tests/agent_run_fixtures.hpp"
#include "agent-harness/tests/session_fixtures.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "agent-harness/tests/tool_batch_fixtures.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::harness {
namespace {

using frame::EventKind;
using frame::Origin;
using namespace vorn::harness::testing;

// The authority given at every restore. The case table shows it is compared with case
// significance.
constexpr std::string_view kAuthority = "local-session";

class Restore : public ::testing::Test {
 protected:
  // By default the record limit is the default configuration's, matching what `create` uses when
  // not told otherwise.
  FrameStore open_store(std::uint64_t limit = SessionConfig{}.max_record_bytes) {
    return open_store_directory(directory_, limit).value();
  }
  Session create(SessionConfig config = {}) {
    return Session::create(open_store(config.max_record_bytes), std::move(config)).value();
  }
  std::string head_file(const Cid& run) {
    std::string text;
    return fs::posix_env().read_file(open_store().head_path(run), {}, text) ? text : "<none>";
  }
  // Decodes the journal node stored under `cid`, reading the record through the store's checked
  // path.
  static JournalNode node_at(const Session& session, const Cid& cid) {
    return decode_journal_node(byte_view(session.store().read_record_checked(cid).value())).value();
  }

  vorn::testing::ScratchDir scratch_;
  std::string directory_ = scratch_.path("store");
};

// A run with a transcript, two requests and a reply between them.
void write_run(Session& session) {
  ASSERT_TRUE(session.record_messages(messages_of(R"([{"content":"S","role":"system"},{"content":"a","role":"user"}])")));
  const RequestCommit first = session
                                  .record_request(json_of(R"({"messages":[{"content":"S","role":"system"},)"
                                                          R"({"content":"a","role":"user"}],"model":"m"})"),
                                                  "openai")
                                  .value();
  // The reply is admitted with every projected message as antecedent, then journalled as the Reply
  // to the first request.
  const Projection projection = load_projection(session.store(), first.projection).value();
  CidSet antecedents;
  for (const Entry& entry : projection.entries) antecedents.insert(entry.event);
  auto reply = session.admit_event(Origin::model, EventKind::observation(),
                                   byte_view(std::string_view(R"({"content":"b","role":"assistant"})")),
                                   std::move(antecedents), {}, 0);
  ASSERT_TRUE(reply);
  ASSERT_EQ(outcome(session.append(journal::Reply{reply->cid, first.request})), "success");
  // The second request's messages value is a bare string, which this format accepts.
  ASSERT_TRUE(session.record_request(json_of(R"({"messages":"next","model":"m"})"), "openai"));
}

TEST_F(Restore, RestoringAWrittenJournalGivesTheWritersFacts) {
  std::optional<Session> writer = create();
  write_run(*writer);
  const JournalFacts facts = writer->facts();
  const Cid head = writer->head();
  const Cid run = writer->run();
  const std::uint64_t length = writer->journal_len();
  writer.reset();

  // The writer was released above, so this restore can take the run.
  auto restored = Session::restore(directory_, head, kAuthority);
  ASSERT_EQ(outcome(restored), "success");
  EXPECT_TRUE(restored->facts() == facts);
  EXPECT_EQ(restored->run(), run);
  // Restoring adds exactly one node: a Resume naming the old head and the authority, parented on
  // that head.
  EXPECT_EQ(restored->journal_len(), length + 1);
  EXPECT_EQ(node_at(*restored, restored->head()), (JournalNode{journal::Resume{head, std::string(kAuthority)}, {head}}));
  // The head file holds the new head's text and a trailing newline.
  EXPECT_EQ(head_file(run), text_of(restored->head()) + "\n");
  // The restored session is the run's writer and goes on where the other stopped.
  EXPECT_TRUE(restored->record_request(json_of(R"({"messages":"more","model":"m"})"), "openai"));
  EXPECT_EQ(outcome(restored->record_request(json_of(R"({"messages":"x"})"), "anthropic")),
            "frame access denied: provider format changed within the session");
}

// What the host put before the model on its own (an envelope, a projection
// journalling nothing new) is in the live context alone, and the next turn
// resets the context to the transcript: a restored run holds every fact the
// journal set, with the context the journal last set, and the writer's facts
// once a turn starts on both sides.
TEST_F(Restore, ARestoredRunHoldsTheFactsItsJournalSet) {
  // Three endings: none, a host envelope (live context only), or a projection that journals
  // nothing new.
  enum class After { nothing, host_envelope, reprojection };
  for (const After after : {After::nothing, After::host_envelope, After::reprojection}) {
    SCOPED_TRACE(static_cast<int>(after));
    std::optional<Session> writer = create();
    for (int turn = 0; turn < 6; ++turn)
      ASSERT_EQ(outcome(record_turn(*writer, "t" + std::to_string(turn), kTurnKinds[turn % 3])), "success");
    const std::vector<Cid> journalled_context = writer->facts().context_events;
    const Cid last = journalled_context.back();
    if (after == After::host_envelope) {
      ASSERT_EQ(outcome(writer->record_host_message("note", last)), "success");
    } else if (after == After::reprojection) {
      ASSERT_EQ(outcome(writer->project(messages_of(R"([{"content":"t5","role":"user"}])"), 1 << 20)), "success");
    }
    JournalFacts facts = writer->facts();
    const Cid head = writer->head();
    writer->start_turn();
    // The writer's facts after a new turn are the target that the restored session must also
    // reach.
    const JournalFacts next_turn = writer->facts();
    writer.reset();

    auto restored = Session::restore(directory_, head, kAuthority);
    ASSERT_EQ(outcome(restored), "success");
    // The expected facts take the context the journal last set, since live-only additions are not
    // journalled.
    facts.context_events = journalled_context;
    EXPECT_TRUE(restored->facts() == facts);
    restored->start_turn();
    EXPECT_TRUE(restored->facts() == next_turn);
  }
}

TEST_F(Restore, AHeadNamingTheRunRecordResumesFromIt) {
  std::optional<Session> writer = create();
  const Cid run = writer->run();
  writer.reset();
  // The head may name the run record itself. The journal is then the run plus the Resume, two
  // nodes.
  auto restored = Session::restore(directory_, run, kAuthority);
  ASSERT_EQ(outcome(restored), "success");
  EXPECT_EQ(restored->journal_len(), 2u);
  EXPECT_EQ(node_at(*restored, restored->head()).payload, JournalRecord(journal::Resume{run, std::string(kAuthority)}));
}

TEST_F(Restore, ARunThatCannotBeResumedAsAskedLeavesTheStoreAsItWas) {
  std::optional<Session> writer = create();
  const Cid older = writer->head();
  const Cid prompt = writer->admit_event(Origin::operator_, EventKind::observation(), byte_view("p"), {}, {}, 0)->cid;
  ASSERT_TRUE(writer->append(journal::Observation{prompt}));
  ASSERT_TRUE(writer->record_intervention(byte_view("one"), prompt));
  const Cid head = writer->head();
  const Cid run = writer->run();
  const std::string writer_conflict =
      "run writer conflict: run " + text_of(run) + " already has a writer; release its session before resuming";

  SessionConfig recorded;
  // Copies the recorded (default) configuration and applies one change, so each case differs from
  // the run's contract in a single setting.
  const auto settings = [&](std::function<void(SessionConfig&)> change) {
    SessionConfig config = recorded;
    change(config);
    return config;
  };
  struct Case {
    std::string name;
    std::function<std::expected<Session, HarnessError>()> restore;
    std::string expected;
  };
  // Case order matters. "the writer still holds the run" must come before "an older head", whose
  // lambda releases the writer; every later case runs with no holder.
  const Case cases[] = {
      {"walk longer than the settings allow",
       [&] { return Session::restore_with_config(directory_, head, settings([](SessionConfig& c) { c.max_history_nodes = 2; })); },
       "frame integrity: cyclic or oversized journal"},
      {"authority differing in case",
       [&] { return Session::restore(directory_, head, "Local-session"); },
       "frame access denied: unsupported schema, authority, or hermetic resume"},
      {"settings of another authority",
       [&] { return Session::restore_with_config(directory_, head, settings([](SessionConfig& c) { c.authority = "other"; })); },
       "frame access denied: unsupported schema, authority, or hermetic resume"},
      {"settings of another contract",
       [&] { return Session::restore_with_config(directory_, head, settings([](SessionConfig& c) { c.max_retries = 5; })); },
       "frame access denied: resume settings differ from the recorded run contract"},
      {"invalid settings",
       [&] { return Session::restore_with_config(directory_, head, settings([](SessionConfig& c) { c.max_dereferences = 0; })); },
       "frame access denied: authority and all hard budgets must be nonempty"},
      {"the writer still holds the run", [&] { return Session::restore(directory_, head, kAuthority); }, writer_conflict},
      {"an older head",
       [&] {
         writer.reset();
         return Session::restore(directory_, older, kAuthority);
       },
       "run writer conflict: run " + text_of(run) + " expected head " + text_of(older) + ", current head " +
           text_of(head) + "; resume the current locator or create a new run explicitly"},
      {"a head that is not a journal node", [&] { return Session::restore(directory_, prompt, kAuthority); },
       R"(frame storage: failed to decode value from canonical dag-cbor: TypeMismatch { name: "enum", byte: 167 })"},
      {"a head never stored", [&] { return Session::restore(directory_, record_cid("absent"), kAuthority); },
       "frame storage: node not found: " + text_of(record_cid("absent"))},
  };
  // After each refusal the head file must still name the writer's last head.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.restore()), c.expected) << c.name;
    EXPECT_EQ(head_file(run), text_of(head) + "\n") << c.name;
  }
  // With the recorded settings and the writer gone, the same head restores.
  EXPECT_EQ(outcome(Session::restore_with_config(directory_, head, recorded)), "success");
}

// With max_history_nodes at 4, the run, the observation and two interventions fill the journal.
// The Resume would be a fifth node, so restore is refused.
TEST_F(Restore, AJournalAtItsRecordedLimitCannotTakeTheResume) {
  SessionConfig config;
  config.max_history_nodes = 4;
  std::optional<Session> writer = create(config);
  const Cid prompt = writer->admit_event(Origin::operator_, EventKind::observation(), byte_view("p"), {}, {}, 0)->cid;
  ASSERT_TRUE(writer->append(journal::Observation{prompt}));
  for (std::string_view text : {"one", "two"}) ASSERT_TRUE(writer->record_intervention(byte_view(text), prompt));
  const Cid head = writer->head();
  writer.reset();
  EXPECT_EQ(outcome(Session::restore(directory_, head, kAuthority)), "harness budget exhausted: session journal");
}

// A run node crafted from its parts, named by the head file.
struct CraftedRun {
  std::string material;
  frame::RootKind kind = frame::RootKind::harness_event;
  std::uint64_t seq = 0;
  std::uint32_t schema = 2;
  CidSet parents;
};

// A run root's content: the default configuration as JSON and a 32-element nonce of a fixed value,
// then `change` applied for the case.
std::string opening_material(const std::function<void(json::Object&)>& change) {
  json::Array nonce;
  for (int i = 0; i < 32; ++i) nonce.emplace_back(json::Value::unsigned_integer(7));
  json::Object document;
  document.insert_or_assign("configuration", session_config_to_json_value(SessionConfig{}).value());
  document.insert_or_assign("invocation_nonce", json::Value(std::move(nonce)));
  change(document);
  return compact_json(json::Value(std::move(document)));
}

// Replaces the nonce with the parsed `text`, which can be any JSON.
std::function<void(json::Object&)> with_nonce(std::string_view text) {
  return [nonce = json_of(text)](json::Object& document) { document.insert_or_assign("invocation_nonce", nonce); };
}

TEST_F(Restore, TheRunRootMustCommitItsConfigurationAndOccurrence) {
  const std::string good = opening_material([](json::Object&) {});
  // A nonce text of `count` bytes, the first one `first`.
  const auto nonce = [](int count, std::string_view first) {
    std::string text = "[" + std::string(first);
    for (int i = 1; i < count; ++i) text += ",0";
    return text + "]";
  };
  const std::string uncommitted = "frame integrity: run root does not commit its configuration and occurrence";
  const std::string unsupported = "frame access denied: unsupported schema, authority, or hermetic resume";

  // Restore refuses as uncommitted a nonce of 31 or 33 elements, one element of 256, -1 or 1.0, or
  // no nonce. It also refuses a floating configuration value, a non-harness root kind, or a
  // nonzero sequence.
  const std::pair<CraftedRun, std::string> cases[] = {
      {{good}, "success"},
      {{opening_material(with_nonce(nonce(31, "0")))}, uncommitted},
      {{opening_material(with_nonce(nonce(33, "0")))}, uncommitted},
      {{opening_material(with_nonce(nonce(32, "256")))}, uncommitted},
      {{opening_material(with_nonce(nonce(32, "-1")))}, uncommitted},
      {{opening_material(with_nonce(nonce(32, "1.0")))}, uncommitted},
      {{opening_material([](json::Object& d) { d.erase("invocation_nonce"); })}, uncommitted},
      {{opening_material([](json::Object& d) {
         d.find("configuration")->as_object().insert_or_assign("max_catalog_entries", json::Value::floating(64.0));
       })},
       uncommitted},
      {{good, frame::RootKind::operator_prompt}, uncommitted},
      {{good, frame::RootKind::harness_event, 1}, uncommitted},
      {{"{"}, "frame integrity: EOF while parsing an object at line 1 column 1"},
      {{good, frame::RootKind::harness_event, 0, 1},
       "frame access denied: pre-lifecycle schema 1 sessions cannot prove per-call completion; inspect/replay the "
       "retained frame or start a new schema 2 run"},
      {{good, frame::RootKind::harness_event, 0, 0}, unsupported},
      {{good, frame::RootKind::harness_event, 0, 3}, unsupported},
      {{good, frame::RootKind::harness_event, 0, 2, {record_cid("before")}}, unsupported},
  };
  for (const auto& [crafted, expected] : cases) {
    Cid run;
    {
      FrameStore store = open_store();
      const Cid content = store.put_source(byte_view(crafted.material)).value();
      const Cid root = put_root_record(store, frame::RootEvent{crafted.kind, content, crafted.seq}).value();
      run = store_journal_record(store, JournalNode{journal::Run{crafted.schema, SessionConfig{}, root}, crafted.parents})
                .value();
      const RunLock lock = lock_run(store, run, std::nullopt).value();
      ASSERT_TRUE(rewrite_head(store, lock, std::nullopt, run));
    }
    EXPECT_EQ(outcome(Session::restore(directory_, run, kAuthority)), expected) << crafted.material;
  }
}

// The writer kept what it had just checked or rendered; none of it crosses
// into the restoring process, which reads and checks every file again.
TEST_F(Restore, FilesChangedAfterTheWriterCheckedThemAreRefused) {
  std::optional<Session> writer = create();
  const RequestCommit commit =
      writer->record_request(json_of(R"({"messages":[{"content":"a","role":"user"}],"model":"m"})"), "openai").value();
  const Cid reply = writer->record_reply(commit.request, byte_view("{\"content\":\"b\",\"role\":\"assistant\"}")).value();
  const Projection projection = load_projection(writer->store(), commit.projection).value();
  const Cid head = writer->head();
  writer.reset();

  struct Case {
    std::string name;
    std::string file;  // in the store directory
    Cid named;
    bool source;
  };
  const Case cases[] = {
      {"the rendered template", text_of(projection.template_), projection.template_, true},
      {"the request record", text_of(commit.request) + ".cbor", commit.request, false},
      {"the reply event", text_of(reply) + ".cbor", reply, false},
  };
  for (const Case& c : cases) {
    const std::string relative = "store/" + c.file;
    const std::string original = scratch_.read(relative);
    ASSERT_FALSE(original.empty()) << c.name;
    scratch_.write(relative, "{}");
    const std::string refused = outcome(Session::restore(directory_, head, kAuthority));
    scratch_.write(relative, original);
    // A changed source is reported as substituted. A changed record fails content verification,
    // which reports the CID computed from "{}".
    EXPECT_EQ(refused, c.source ? "frame integrity: source substituted: " + text_of(c.named)
                                : "frame storage: content verification failed: expected " + text_of(c.named) +
                                      ", computed " + text_of(record_cid("{}")))
        << c.name;
  }
  // With every file back in place the same head restores.
  EXPECT_EQ(outcome(Session::restore(directory_, head, kAuthority)), "success");
}

// A batch its writer left with one call started and one queued is closed
// on restore, each slot by the notice its state calls for, and the run can
// go on; restoring the new head finds nothing more to close.
TEST_F(Restore, ClosesABatchThePreviousWriterLeftOpen) {
  Cid head;
  std::vector<Cid> invocations;
  {
    Session session = create();
    const Cid reply = record_pending_reply(session, "openai");
    const auto calls = tool_calls({"c1", "c2"});
    invocations = session.begin_tool_batch(reply, calls, batch_messages("openai", calls)).value();
    ASSERT_TRUE(session.start_tool_call(invocations[0]));
    head = session.head();
  }
  std::uint64_t length = 0;
  Cid resumed_head;
  {
    Session restored = Session::restore(directory_, head, kAuthority).value();
    // The call that had started is uncertain and the queued one never started. Restore closes
    // both, so no batch is left open.
    EXPECT_EQ(restored.find_tool_slot(invocations[0]).value()->state, ToolSlotState::uncertain);
    EXPECT_EQ(restored.find_tool_slot(invocations[1]).value()->state, ToolSlotState::not_started);
    EXPECT_TRUE(restored.ensure_no_open_tool_batch());
    const std::vector<json::Value> messages = restored.restored_messages().value();
    ASSERT_GE(messages.size(), 2u);
    // The last two transcript messages are the closing notices, each ending with the resume
    // reason.
    for (std::size_t i = messages.size() - 2; i < messages.size(); ++i)
      EXPECT_TRUE(messages[i].as_object().find("content")->as_string().ends_with(
          " Reason: resumed after the previous writer stopped"))
          << compact_json(messages[i]);
    length = restored.journal_len();
    resumed_head = restored.head();
  }
  const Session again = Session::restore(directory_, resumed_head, kAuthority).value();
  // The batch was already closed, so a second restore adds only its Resume node.
  EXPECT_EQ(again.journal_len(), length + 1);  // the resume record alone
}

}  // namespace
}  // namespace vorn::harness
