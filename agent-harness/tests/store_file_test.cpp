// Publishing a content-addressed file under injected failures: every failure
// names the path, and none leaves a temporary file or a partial file behind.
// The names published become durable with one directory sync, before a head
// may name them.

#include "agent-harness/src/store_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/run_lock.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "platform/fs/fault_env.hpp"
#include "platform/fs/memory_env.hpp"
#include "platform/fs/temporary_file.hpp"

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

}  // namespace
}  // namespace vorn::harness
