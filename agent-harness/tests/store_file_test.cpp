// Publishing a content-addressed file under injected failures: every failure
// names the path, and none leaves a temporary file or a partial file behind.

#include "agent-harness/src/store_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/frame_store.hpp"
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
      {fs::EnvCall::sync_directory, EIO, "Input/output error (os error 5)", true},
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

}  // namespace
}  // namespace vorn::harness
