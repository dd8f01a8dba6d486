/*
 * Tests FaultEnv wrapped around an in-memory MemoryEnv: chosen calls of one kind fail with a given
 * errno and never reach the memory env, every call is counted per kind, and the same faults and
 * counts apply to files and directory envs obtained through the wrapper. Each test starts from an
 * empty "/d" made in SetUp, and the expected listings assume names come back in order.
 */
#include "platform/testing/fault_env.hpp"

#include <gtest/gtest.h>

#include "platform/testing/memory_env.hpp"

namespace vorn::fs {
namespace {

class FaultEnvTest : public ::testing::Test {
 protected:
  // "/d" is made before any fault is set, so it cannot be refused by a test's faults.
  void SetUp() override { ASSERT_TRUE(env().create_directories("/d")); }
  Env& env() { return faults; }
  std::vector<std::string> listing() { return env().list_directory("/d").value(); }

  MemoryEnv memory;
  // Declared after memory, so the wrapped env is built first and destroyed last.
  FaultEnv faults{memory};
};

TEST_F(FaultEnvTest, FailsTheChosenCallsWithoutReachingTheWrappedEnv) {
  // fail_call fails only the given call of that kind, counting from 1 (here the 2nd
  // create_new_file); fail_from fails that call and every later one.
  faults.fail_call(EnvCall::create_new_file, 2, ENOSPC);
  faults.fail_from(EnvCall::rename_replace, 2, EIO);
  EXPECT_TRUE(env().create_new_file("/d/a"));
  auto second = env().create_new_file("/d/b");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ENOSPC);
  EXPECT_TRUE(env().create_new_file("/d/c"));
  // "b" is missing, so the failed call never reached the memory env.
  EXPECT_EQ(listing(), (std::vector<std::string>{"a", "c"}));
  // The count includes the refused call: two successes plus one failure.
  EXPECT_EQ(faults.calls(EnvCall::create_new_file), 3u);

  EXPECT_TRUE(env().rename_replace("/d/a", "/d/x"));
  // Calls 2 to 4 of rename_replace all fail because fail_from has no end; "c" stays in place.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(env().rename_replace("/d/c", "/d/y").error().code, EIO);
  EXPECT_EQ(listing(), (std::vector<std::string>{"c", "x"}));

  faults.clear_faults();
  EXPECT_TRUE(env().rename_replace("/d/c", "/d/y"));
  // clear_faults keeps the counts: 1 success, 3 failures and 1 success make 5. Renames issue no
  // status call through the wrapper.
  EXPECT_EQ(faults.calls(EnvCall::rename_replace), 5u);
  EXPECT_EQ(faults.calls(EnvCall::status), 0u);
}

TEST_F(FaultEnvTest, ReachesTheFilesItCreatesAndReads) {
  // Faults set on the env also reach the file's own sync, whose first call fails and second
  // passes.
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
  // A refused read_file comes back as an os ReadError carrying the injected code.
  EXPECT_EQ(refused.error().kind, ReadError::Kind::os);
  EXPECT_EQ(refused.error().code, EACCES);
  ASSERT_TRUE(env().read_file("/d/f", {}, out));
  EXPECT_EQ(out, "bytes");
}

TEST_F(FaultEnvTest, ADirectoryEnvSharesTheCountsAndFaults) {
  faults.fail_call(EnvCall::create_new_file, 2, ENOSPC);
  auto directory = env().open_directory("/d", LastLink::refuse);
  ASSERT_TRUE(directory);
  // A directory env shares the create_new_file counter: this is call 1, "b" is call 2 and fails,
  // and "/d/c" through the outer env is call 3.
  EXPECT_TRUE((*directory)->create_new_file("a"));
  EXPECT_EQ((*directory)->create_new_file("b").error().code, ENOSPC);
  EXPECT_TRUE(env().create_new_file("/d/c"));
  EXPECT_EQ(faults.calls(EnvCall::create_new_file), 3u);
  EXPECT_EQ(faults.calls(EnvCall::open_directory), 1u);
  EXPECT_EQ(listing(), (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace vorn::fs
