#include "platform/fs/fault_env.hpp"

#include <gtest/gtest.h>

#include "platform/fs/memory_env.hpp"
#include "platform/fs/temporary_file.hpp"

namespace vorn::fs {
namespace {

class FaultEnvTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env().create_directories("/d")); }
  Env& env() { return faults; }
  std::vector<std::string> listing() { return env().list_directory("/d").value(); }

  MemoryEnv memory;
  FaultEnv faults{memory};
};

TEST_F(FaultEnvTest, FailsTheChosenCallsWithoutReachingTheWrappedEnv) {
  faults.fail_call(EnvCall::create_new_file, 2, ENOSPC);
  faults.fail_from(EnvCall::rename_replace, 2, EIO);
  EXPECT_TRUE(env().create_new_file("/d/a"));
  auto second = env().create_new_file("/d/b");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ENOSPC);
  EXPECT_TRUE(env().create_new_file("/d/c"));
  EXPECT_EQ(listing(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(faults.calls(EnvCall::create_new_file), 3u);

  EXPECT_TRUE(env().rename_replace("/d/a", "/d/x"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(env().rename_replace("/d/c", "/d/y").error().code, EIO);
  EXPECT_EQ(listing(), (std::vector<std::string>{"c", "x"}));

  faults.clear_faults();
  EXPECT_TRUE(env().rename_replace("/d/c", "/d/y"));
  EXPECT_EQ(faults.calls(EnvCall::rename_replace), 5u);
  EXPECT_EQ(faults.calls(EnvCall::status), 0u);
}

TEST_F(FaultEnvTest, ReachesTheFilesItCreatesAndReads) {
  faults.fail_call(EnvCall::sync, 1, EIO);
  faults.fail_call(EnvCall::read_file, 1, EACCES);
  auto file = env().create_new_file("/d/f");
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->append("bytes"));
  EXPECT_EQ((*file)->sync().error().code, EIO);
  EXPECT_TRUE((*file)->sync());
  EXPECT_TRUE((*file)->close());
  EXPECT_EQ(faults.calls(EnvCall::append), 1u);

  std::string out;
  auto refused = env().read_file("/d/f", {}, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ReadError::Kind::os);
  EXPECT_EQ(refused.error().code, EACCES);
  ASSERT_TRUE(env().read_file("/d/f", {}, out));
  EXPECT_EQ(out, "bytes");
}

TEST_F(FaultEnvTest, TemporaryFilesTakeFreshNamesAndNeverSurviveAFailure) {
  auto first = write_temporary_file(env(), "/d", ".tmp", "one", true);
  auto second = write_temporary_file(env(), "/d", ".tmp", "two", true);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  for (const std::string& name : listing()) {
    ASSERT_EQ(name.size(), 10u) << name;
    EXPECT_TRUE(name.starts_with(".tmp")) << name;
    for (const char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  }
  std::string out;
  ASSERT_TRUE(env().read_file(*first, {}, out));
  EXPECT_EQ(out, "one");
  ASSERT_TRUE(env().remove_file(*first));
  ASSERT_TRUE(env().remove_file(*second));

  // Each failing step, once: the error comes back and the directory stays empty.
  for (const auto& [call, code] : {std::pair{EnvCall::append, ENOSPC}, {EnvCall::sync, EIO}, {EnvCall::close, EIO}}) {
    faults.clear_faults();
    faults.fail_from(call, faults.calls(call) + 1, code);
    auto failed = write_temporary_file(env(), "/d", ".tmp", "x", true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error.code, code);
    EXPECT_FALSE(failed.error().names_exhausted);
    EXPECT_EQ(listing(), std::vector<std::string>{});
  }
}

TEST_F(FaultEnvTest, ATakenTemporaryNameDrawsAnotherUntilTheBound) {
  const std::size_t before = faults.calls(EnvCall::create_new_file);
  faults.fail_call(EnvCall::create_new_file, before + 1, EEXIST);
  ASSERT_TRUE(create_temporary_file(env(), "/d", ".tmp"));
  EXPECT_EQ(faults.calls(EnvCall::create_new_file), before + 2);

  faults.fail_from(EnvCall::create_new_file, 1, EEXIST);
  auto exhausted = create_temporary_file(env(), "/d", ".tmp");
  ASSERT_FALSE(exhausted);
  EXPECT_TRUE(exhausted.error().names_exhausted);
  EXPECT_EQ(exhausted.error().display(), "too many temporary files exist");
  EXPECT_EQ(faults.calls(EnvCall::create_new_file), before + 2 + kTemporaryNameAttempts);

  faults.clear_faults();
  faults.fail_from(EnvCall::create_new_file, 1, ENOSPC);
  auto full = create_temporary_file(env(), "/d", ".tmp");
  ASSERT_FALSE(full);
  EXPECT_FALSE(full.error().names_exhausted);
  EXPECT_EQ(full.error().error.code, ENOSPC);
  EXPECT_EQ(faults.calls(EnvCall::create_new_file), before + 3 + kTemporaryNameAttempts);
}

}  // namespace
}  // namespace vorn::fs
