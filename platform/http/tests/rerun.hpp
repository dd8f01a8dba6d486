#pragma once
// Running the current test again in a new process of this program, for tests
// that need a process of their own: one whose transfer thread and resolver
// pool have not started yet, whatever tests ran before, or one in which names
// exist that only the system's resolver knows. A test starts with
//   if (!is_rerun()) return rerun_in_own_process();
// and its body runs in the new process; the test fails when that process
// does not end well.
//
// With the name service, the new process runs inside a user and mount
// namespace whose /etc/nsswitch.conf reads "hosts: files vornbar", with the
// test's name service module (nss_vornbar.cpp) on the library path: names
// under ".vornbar" are then known to the system's resolver alone (and are
// 127.0.0.1), and "stall.vornbar" answers only once the test releases it.
// The suite must be built with VORN_NSS_MODULE_DIR naming the module's folder.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/testing/scratch_dir.hpp"

namespace vorn::http::testing {

inline constexpr const char* kRerunVariable = "VORN_TEST_RERUN";

// Whether this process is the re-run of the current test.
inline bool is_rerun() { return std::getenv(kRerunVariable) != nullptr; }

namespace detail {

// This program and the filter that picks the current test, quoted for sh.
inline std::string self_and_filter() {
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return {};
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return fmt::format("'{}' --gtest_filter='{}.{}'", self, test->test_suite_name(), test->name());
}

inline void expect_success(const std::string& command) {
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

}  // namespace detail

inline void rerun_in_own_process() {
  const std::string self = detail::self_and_filter();
  ASSERT_FALSE(self.empty()) << "this program's path cannot be read";
  detail::expect_success(fmt::format("env {}=1 {}", kRerunVariable, self));
}

// Skips the test where such a namespace cannot be made. VORN_NSS_RELEASE
// names a file in a scratch folder, which release_stalled_lookups creates.
inline void rerun_with_name_service() {
  if (std::system("unshare -rm mount --bind /etc/nsswitch.conf /etc/nsswitch.conf >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no user and mount namespaces here";
  }
  const std::string self = detail::self_and_filter();
  ASSERT_FALSE(self.empty()) << "this program's path cannot be read";
  const vorn::testing::ScratchDir scratch;
  const std::string conf = scratch.write("nsswitch.conf", "hosts: files vornbar\n");
  detail::expect_success(fmt::format(
      "unshare -rm env {}=1 VORN_NSS_RELEASE='{}' LD_LIBRARY_PATH='{}' "
      "sh -c 'mount --bind \"$0\" /etc/nsswitch.conf && exec \"$@\"' '{}' {}",
      kRerunVariable, scratch.path("release"), VORN_NSS_MODULE_DIR, conf, self));
}

// Whether `count` lookups of "stall.vornbar" came to wait in the name service
// module (it counts them in a file); gives up after a while.
inline bool lookups_stall(std::size_t count) {
  const std::string marks = std::string(std::getenv("VORN_NSS_RELEASE")) + ".stalled";
  for (int tries = 0; tries < 3000; ++tries) {
    std::error_code unknown;
    if (std::filesystem::file_size(marks, unknown) >= count && !unknown) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Lets every lookup of "stall.vornbar", waiting or to come, answer.
inline void release_stalled_lookups() { std::ofstream(std::getenv("VORN_NSS_RELEASE")) << "go"; }

}  // namespace vorn::http::testing
