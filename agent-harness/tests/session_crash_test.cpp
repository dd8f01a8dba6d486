// A session killed at any moment leaves a run that restores. Several child
// processes, one per run, each restore their run from its head and journal
// turns of an agent run (requests, replies, answers, tool batches with
// returns and deliveries, re-reads) until they are killed with SIGKILL at a
// random moment, now and then while still restoring. Then the run must
// restore from whatever its head file names, every stored file must match
// its name and be canonical, and the restored session must go on writing.
// The next child restores from the head that left.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/src/store_file.hpp"
#include "agent-harness/tests/agent_run_fixtures.hpp"
#include "platform/fs/posix_env.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::harness {
namespace {

using namespace vorn::harness::testing;

constexpr int kLanes = 5;  // writers killed together
#ifdef __SANITIZE_ADDRESS__
// Under the sanitizers each fork and restore costs several times as much, and
// the memory checks want every path once, not hundreds of kills.
constexpr int kRounds = 30;
#else
constexpr int kRounds = 100;  // kLanes * kRounds kills
#endif
constexpr std::uint64_t kShortRun = 150;  // journal nodes
constexpr int kMaxDelayUs = 4000;
// One kill in this many lands anywhere in the writer's life, its own
// restore included; the others while it journals turns.
constexpr int kAnywhereEvery = 4;
constexpr std::string_view kAuthority = "local-session";

[[noreturn]] void fail_child(int code, const HarnessError& error) {
  std::fprintf(stderr, "writer %d: %s\n", static_cast<int>(::getpid()), error.display().c_str());
  ::_exit(code);
}

// Restores the run, tells the parent through `ready`, and journals turns.
[[noreturn]] void write_until_killed(const std::string& directory, const Cid& head, int ready) {
  auto session = Session::restore(directory, head, kAuthority);
  if (!session) fail_child(1, session.error());
  if (::write(ready, "r", 1) != 1) ::_exit(3);
  const std::string writer = "w" + std::to_string(::getpid());
  for (int turn = 0;; ++turn)
    if (auto recorded = record_turn(*session, writer + "-" + std::to_string(turn), kTurnKinds[turn % 3]); !recorded)
      fail_child(2, recorded.error());
}

// Every file of the store not checked before matches its name, and every
// record is canonical; the checked names are added to `checked`.
void expect_new_files_verify(const FrameStore& store, std::set<std::string>& checked) {
  const auto names = fs::posix_env().list_directory(*store.root());
  ASSERT_TRUE(names);
  for (const std::string& name : *names) {
    if (name == "heads" || name == "locks" || name.starts_with(kTemporaryPrefix) || checked.contains(name)) continue;
    if (name.ends_with(".cbor")) {
      const auto cid = frame::parse_profile_cid(name.substr(0, name.size() - 5));
      ASSERT_TRUE(cid) << name;
      const auto bytes = store.read_record_checked(*cid);
      ASSERT_TRUE(bytes) << name << ": " << outcome(bytes);
      ASSERT_TRUE(frame::check_canonical_dag_cbor(byte_view(*bytes))) << name;
    } else {
      const auto cid = frame::parse_raw_profile_cid(name);
      ASSERT_TRUE(cid) << name;
      ASSERT_EQ(outcome(store.read_source_verified(*cid)), "success") << name;
    }
    checked.insert(name);
  }
}

struct Lane {
  std::string directory;
  Cid run;
  Cid head;
  std::uint64_t journal_len = 0;
  std::set<std::string> checked;  // the store's files verified so far
  pid_t writer = 0;
  int ready = -1;  // the read end of the writer's ready pipe
  bool after_restore = false;  // killed while writing turns, not while restoring
};

// A new run in a store of its own, so that no store grows past one short run.
void start_run(Lane& lane, std::string directory) {
  lane.directory = std::move(directory);
  lane.checked.clear();
  auto session = Session::create(open_store_directory(lane.directory, SessionConfig{}.max_record_bytes).value(), {});
  ASSERT_EQ(outcome(session), "success");
  lane.run = session->run();
  lane.head = session->head();
  lane.journal_len = session->journal_len();
}

std::uint64_t crash_seed() {
  if (const char* given = std::getenv("VORN_CRASH_SEED")) return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

TEST(SessionCrash, AWriterKilledAtAnyMomentLeavesARunThatRestoresAndGoesOn) {
  const std::uint64_t seed = crash_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VORN_CRASH_SEED repeats it)");
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> delay_us(0, kMaxDelayUs);
  std::uniform_int_distribution<int> anywhere(0, kAnywhereEvery - 1);
  // A killed process leaves its files in the page cache whatever the disk
  // does, so the kills need no disk: in memory hundreds of them fit in seconds.
  if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  vorn::testing::ScratchDir scratch;

  std::vector<Lane> lanes(kLanes);
  for (int i = 0; i < kLanes; ++i) {
    start_run(lanes[static_cast<std::size_t>(i)], scratch.path(std::to_string(i) + "-0"));
  }

  for (int round = 0; round < kRounds; ++round) {
    for (Lane& lane : lanes) {
      int pipe_ends[2];
      ASSERT_EQ(::pipe(pipe_ends), 0);
      lane.writer = ::fork();
      ASSERT_GE(lane.writer, 0);
      if (lane.writer == 0) {
        ::close(pipe_ends[0]);
        write_until_killed(lane.directory, lane.head, pipe_ends[1]);
      }
      ::close(pipe_ends[1]);
      lane.ready = pipe_ends[0];
      lane.after_restore = anywhere(random) != 0;
    }
    for (Lane& lane : lanes) {
      char byte = 0;
      // A writer that could not restore closes the pipe and exits; waitpid shows it.
      if (lane.after_restore) (void)::read(lane.ready, &byte, 1);
      ::usleep(static_cast<useconds_t>(delay_us(random)));
      ::kill(lane.writer, SIGKILL);
      ::close(lane.ready);
    }
    for (Lane& lane : lanes) {
      int status = 0;
      ASSERT_EQ(::waitpid(lane.writer, &status, 0), lane.writer);
      ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer stopped by itself with "
                                       << WEXITSTATUS(status);
    }

    for (Lane& lane : lanes) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + lane.directory);
      const FrameStore store = open_store_directory(lane.directory, SessionConfig{}.max_record_bytes).value();
      expect_new_files_verify(store, lane.checked);
      const auto head_file = read_store_file(fs::posix_env(), store.head_path(lane.run), 256);
      ASSERT_TRUE(head_file) << "the head file went away";
      const auto head = frame::parse_profile_cid(std::string_view(*head_file).substr(0, head_file->size() - 1));
      ASSERT_TRUE(head) << *head_file;

      auto restored = Session::restore(lane.directory, *head, kAuthority);
      ASSERT_EQ(outcome(restored), "success");
      ASSERT_GT(restored->journal_len(), lane.journal_len) << "the head went back";
      const std::string checked = R"({"content":"checked in round )" + std::to_string(round) + R"(","role":"user"})";
      ASSERT_EQ(outcome(restored->record_messages(messages_of("[" + checked + "]"))), "success");
      lane.head = restored->head();
      lane.journal_len = restored->journal_len();
      // Short lanes keep every restore quick.
      if (lane.journal_len > kShortRun)
        start_run(lane, scratch.path(std::to_string(&lane - lanes.data()) + "-" + std::to_string(round)));
    }
  }
  for (Lane& lane : lanes) {
    lane.checked.clear();
    expect_new_files_verify(open_store_directory(lane.directory, SessionConfig{}.max_record_bytes).value(), lane.checked);
  }
}

}  // namespace
}  // namespace vorn::harness
