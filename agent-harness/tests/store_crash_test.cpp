// A writer killed at any moment leaves a store that verifies: a child process
// appends records (a source, a root naming it, the head moved to the root) in
// a loop until it is killed with SIGKILL at a random moment; then every stored
// file must match its name, the head must name a stored record, and the head
// must never have gone back. The next child resumes from that head. Opening
// the store again removes the temporary files the killed writers left.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "agent-frame/src/event_cbor.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/run_lock.hpp"
#include "agent-harness/src/store_file.hpp"
#include "platform/fs/posix_env.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::harness {
namespace {

using frame::Cid;

constexpr int kKills = 200;
constexpr std::uint64_t kLimit = 1024;

std::string material(std::uint64_t seq) { return "material of step " + std::to_string(seq); }

frame::RootEvent step_root(std::uint64_t seq) {
  return {frame::RootKind::harness_event, frame::cid_for_raw_bytes(byte_view(material(seq))), seq};
}

const Cid kRun = frame::profile_cid(frame::kDagCborCodec, byte_view("crash run"));

[[noreturn]] void append_until_killed(const std::string& directory, std::optional<Cid> head, std::uint64_t seq) {
  auto store = open_store_directory(directory, kLimit);
  if (!store) ::_exit(1);
  auto lock = lock_run(*store, kRun, head);
  if (!lock) ::_exit(2);
  for (;; ++seq) {
    if (!store->put_source(byte_view(material(seq)))) ::_exit(3);
    const auto root = put_root_record(*store, step_root(seq));
    if (!root || !rewrite_head(*store, *lock, head, *root)) ::_exit(4);
    head = *root;
  }
}

// Every record and source file of the store matches its name.
void expect_every_file_verifies(const FrameStore& store) {
  const auto names = fs::posix_env().list_directory(*store.root());
  ASSERT_TRUE(names);
  for (const std::string& name : *names) {
    if (name == "heads" || name == "locks" || name.starts_with(kTemporaryPrefix)) continue;
    if (name.ends_with(".cbor")) {
      const auto cid = frame::parse_profile_cid(name.substr(0, name.size() - 5));
      ASSERT_TRUE(cid) << name;
      ASSERT_TRUE(store.read_record_checked(*cid)) << name;
    } else {
      const auto cid = frame::parse_raw_profile_cid(name);
      ASSERT_TRUE(cid) << name;
      ASSERT_TRUE(store.read_source_verified(*cid)) << name;
    }
  }
}

// The temporary files in `directory` that hold bytes: none survives the
// opening of a store, since their writers are dead. (An empty one may, for
// a while: its writer may not have locked it yet.)
std::vector<std::string> written_leftovers(const std::string& directory) {
  std::vector<std::string> found;
  for (const std::string& name : fs::posix_env().list_directory(directory).value_or(std::vector<std::string>{})) {
    const std::string path = directory + "/" + name;
    const auto status = fs::posix_env().status(path);
    if (name.starts_with(kTemporaryPrefix) && status && status->size > 0) found.push_back(path);
  }
  return found;
}

TEST(StoreCrash, AWriterKilledAtAnyMomentLeavesAVerifiedStoreAndHead) {
  vorn::testing::ScratchDir scratch;
  const std::string directory = scratch.path("store");
  std::mt19937 random(20240517);
  std::uniform_int_distribution<int> delay_us(0, 6000);
  std::optional<Cid> head;
  std::uint64_t next_seq = 0;

  for (int round = 0; round < kKills; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) append_until_killed(directory, head, next_seq);
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);

    const FrameStore store = open_store_directory(directory, kLimit).value();
    expect_every_file_verifies(store);
    ASSERT_EQ(written_leftovers(directory), std::vector<std::string>{});
    ASSERT_EQ(written_leftovers(store.heads_directory()), std::vector<std::string>{});
    const auto head_file = read_store_file(fs::posix_env(), store.head_path(kRun), 256);
    if (!head_file) {
      ASSERT_TRUE(is_not_found(head_file.error()));
      ASSERT_FALSE(head) << "the head file went away";
      continue;
    }
    const auto current = frame::parse_profile_cid(std::string_view(*head_file).substr(0, head_file->size() - 1));
    ASSERT_TRUE(current) << *head_file;
    ASSERT_TRUE(store.read_record_checked(*current)) << "the head names no stored record";
    // The head is one of the steps, never one before the last head seen.
    std::uint64_t seq = head ? next_seq - 1 : 0;
    while (frame::root_cid(step_root(seq)) != *current) ASSERT_LT(++seq, next_seq + 100000);
    head = *current;
    next_seq = seq + 1;
  }
  EXPECT_GT(next_seq, 0u) << "no writer got as far as one append";
}

}  // namespace
}  // namespace vorn::harness
