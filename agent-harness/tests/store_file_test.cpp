// Publishing a content-addressed file under injected failures: every failure
// names the path, and none leaves a temporary file or a partial file behind.
// The names published become durable with one directory sync, before a head
// may name them.

#include "agent-harness/src/store_file.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/run_lock.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "platform/testing/fault_env.hpp"
#include "platform/fs/fd.hpp"
#include "platform/testing/memory_env.hpp"
#include "platform/fs/posix_env.hpp"
#include "platform/fs/publish.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::harness {
namespace {

const std::string kBytes = "source bytes";

TEST(StoreFileFaults, AFailedWriteLeavesNothingBehind) {
  struct Case {
    fs::EnvCall call;
    int code;
    std::string reason;
    bool published;  // the file is in place although the write failed
  };
  const std::vector<Case> cases = {
      {fs::EnvCall::create_new_file, ENOSPC, "No space left on device (os error 28)", false},
      {fs::EnvCall::lock, ENOLCK, "No locks available (os error 37)", false},
      {fs::EnvCall::append, ENOSPC, "No space left on device (os error 28)", false},
      {fs::EnvCall::sync, EIO, "Input/output error (os error 5)", false},
      {fs::EnvCall::close, EIO, "Input/output error (os error 5)", false},
      {fs::EnvCall::rename_exclusive, EXDEV, "Invalid cross-device link (os error 18)", false},
  };
  for (const Case& c : cases) {
    fs::MemoryEnv memory;
    fs::FaultEnv env(memory);
    FrameStore store = open_store_directory("/store", 64, env).value();
    const frame::Cid cid = frame::cid_for_raw_bytes(byte_view(kBytes));
    env.fail_call(c.call, env.calls(c.call) + 1, c.code);
    const auto put = store.put_source(byte_view(kBytes));
    ASSERT_FALSE(put) << c.reason;
    EXPECT_EQ(put.error().display(), "frame storage: " + store.source_path(cid) + ": " + c.reason);
    const std::vector<std::string> expected_names =
        c.published ? std::vector<std::string>{frame::cid_text(cid)} : std::vector<std::string>{};
    EXPECT_EQ(memory.list_directory("/store").value(), expected_names) << c.reason;
  }
}

TEST(StoreFileFaults, TemporaryNamesRunOut) {
  fs::MemoryEnv memory;
  fs::FaultEnv env(memory);
  FrameStore store = open_store_directory("/store", 64, env).value();
  env.fail_from(fs::EnvCall::create_new_file, 1, EEXIST);
  const auto put = store.put_source(byte_view(kBytes));
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().text.ends_with(": too many temporary files exist")) << put.error().text;
  EXPECT_EQ(env.calls(fs::EnvCall::create_new_file), static_cast<std::size_t>(fs::kTemporaryNameAttempts));
}

TEST(StoreFileFaults, AWriterThatLosesTheRaceComparesWhatWon) {
  struct Case {
    std::string winner;  // the bytes the other writer published first
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {{kBytes, std::nullopt}, {"other bytes", "content address collision"}};
  for (const Case& c : cases) {
    fs::MemoryEnv memory;
    fs::FaultEnv env(memory);
    FrameStore store = open_store_directory("/store", 64, env).value();
    const frame::Cid cid = frame::cid_for_raw_bytes(byte_view(kBytes));
    // The other writer's file appears after this writer found the name free.
    auto winner = memory.create_new_file(store.source_path(cid), 0666);
    ASSERT_TRUE(winner && (*winner)->append(c.winner) && (*winner)->close());
    env.fail_call(fs::EnvCall::status, env.calls(fs::EnvCall::status) + 1, ENOENT);
    const auto put = store.put_source(byte_view(kBytes));
    if (c.reason) {
      ASSERT_FALSE(put);
      EXPECT_EQ(put.error().display(), "frame storage: " + store.source_path(cid) + ": " + *c.reason);
    } else {
      EXPECT_TRUE(put) << put.error().display();
    }
    EXPECT_EQ(memory.list_directory("/store").value(), std::vector<std::string>{frame::cid_text(cid)});
    std::string stored;
    ASSERT_TRUE(memory.read_file(store.source_path(cid), {}, stored));
    EXPECT_EQ(stored, c.winner);
  }
}

TEST(StoreFileFaults, PublishedNamesAreSyncedOnceBeforeAHeadNamesThem) {
  fs::MemoryEnv memory;
  fs::FaultEnv env(memory);
  FrameStore store = open_store_directory("/store", 64, env).value();
  const frame::Cid run = testing::record_cid("run");
  const RunLock lock = lock_run(store, run, std::nullopt).value();
  const auto directory_syncs = [&] { return env.calls(fs::EnvCall::sync_directory); };
  const std::size_t before = directory_syncs();

  ASSERT_TRUE(store.put_source(byte_view(kBytes)));
  const auto node = put_canonical_record(store, byte_view(std::string("\x82\x01\x02")));
  ASSERT_TRUE(node);
  EXPECT_EQ(directory_syncs(), before) << "no directory sync per file";

  env.fail_call(fs::EnvCall::sync_directory, before + 1, EIO);
  EXPECT_EQ(testing::outcome(rewrite_head(store, lock, std::nullopt, *node)),
            "frame storage: /store: Input/output error (os error 5)");
  EXPECT_FALSE(memory.status(store.head_path(run))) << "no head before what it names is durable";

  // The names stay pending: the store directory, again for the heads directory
  // a run's first head may have made, then the heads directory before and after.
  ASSERT_TRUE(rewrite_head(store, lock, std::nullopt, *node));
  EXPECT_EQ(directory_syncs(), before + 5);
  ASSERT_TRUE(rewrite_head(store, lock, *node, run));
  EXPECT_EQ(directory_syncs(), before + 7) << "nothing published since";
  // A name found in place may still be its writer's unsynced one.
  ASSERT_TRUE(store.put_source(byte_view(kBytes)));
  ASSERT_TRUE(rewrite_head(store, lock, run, *node));
  EXPECT_EQ(directory_syncs(), before + 10);
}

std::vector<std::string> names_in(const std::string& directory) {
  return fs::posix_env().list_directory(directory).value_or(std::vector<std::string>{"<unlistable>"});
}

TEST(StoreSweep, OpeningAStoreRemovesWhatDeadWritersLeft) {
  using namespace std::chrono_literals;
  vorn::testing::ScratchDir scratch;
  const auto put = [&](std::string relative, std::string_view contents, std::chrono::milliseconds age) {
    vorn::testing::age_file(scratch.write(relative, contents), age);
  };
  put("store/.tmpAAAAAA", "a record its writer never renamed", 0ms);
  put("store/heads/.tmpBBBBBB", "", 3s);  // its writer died before it wrote
  put("store/.tmpCCCCCC", "", 0ms);       // its writer may be about to lock it
  put("store/record.cbor", "x", 3s);
  // A writer still at work holds its file's lock.
  put("store/.tmpDDDDDD", "being written", 3s);
  fs::UniqueFd live(::open(scratch.path("store/.tmpDDDDDD").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
  // What a link in the heads directory's place leads to is not the store's.
  put("outside/.tmpEEEEEE", "not the store's", 3s);

  ASSERT_TRUE(open_store_directory(scratch.path("store"), 64));
  EXPECT_EQ(names_in(scratch.path("store")),
            (std::vector<std::string>{".tmpCCCCCC", ".tmpDDDDDD", "heads", "record.cbor"}));
  EXPECT_EQ(names_in(scratch.path("store/heads")), std::vector<std::string>{});

  ASSERT_EQ(::rmdir(scratch.path("store/heads").c_str()), 0);
  scratch.symlink(scratch.path("outside"), "store/heads");
  ASSERT_TRUE(open_store_directory(scratch.path("store"), 64));
  EXPECT_EQ(names_in(scratch.path("outside")), std::vector<std::string>{".tmpEEEEEE"});
}

// Stores opened again and again, each sweeping, while another process
// writes: no file that writer is still to rename is ever taken from it.
TEST(StoreSweep, ALiveWriterKeepsItsTemporaryFiles) {
  if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  vorn::testing::ScratchDir scratch;
  const std::string directory = scratch.path("store");
  const frame::Cid run = testing::record_cid("run");
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(started[0]);
    auto store = open_store_directory(directory, 64);
    if (!store) ::_exit(2);
    auto lock = lock_run(*store, run, std::nullopt);
    if (!lock || ::write(started[1], "s", 1) != 1) ::_exit(2);
    std::optional<frame::Cid> head;
    for (int i = 0; i < 2000; ++i) {
      const std::string bytes = "record " + std::to_string(i);
      const frame::Cid cid = testing::record_cid(bytes);
      const auto written = store->put_record_node(byte_view(bytes), cid);
      const auto moved = written ? rewrite_head(*store, *lock, head, cid) : std::expected<void, HarnessError>();
      if (!written || !moved) {
        std::fprintf(stderr, "%s\n", (written ? moved.error().display() : testing::outcome(written)).c_str());
        ::_exit(1);
      }
      head = cid;
    }
    ::_exit(0);
  }
  ::close(started[1]);
  char byte = 0;
  ASSERT_EQ(::read(started[0], &byte, 1), 1);
  int opened = 0;
  int status = 0;
  while (::waitpid(writer, &status, WNOHANG) == 0) {
    ASSERT_TRUE(open_store_directory(directory, 64));
    ++opened;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a write failed while stores were opened (" << opened << " times)";
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace vorn::harness
