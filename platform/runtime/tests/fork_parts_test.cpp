// The table of fork parts is the process's, so this binary holds only the
// parts it registers itself: it fills the table, sees the part past it
// reported and left out, and forks to see that the registered parts run.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "platform/runtime/fork.hpp"

namespace vorn::rt::fork {
namespace {

std::size_t prepared = 0;
std::size_t in_parent = 0;
std::size_t in_child = 0;
std::size_t extra_ran = 0;

TEST(ForkParts, APartPastTheTableIsReportedAndLeftOut) {
  ASSERT_EQ(registration_failure(), nullptr);
  for (std::size_t i = 0; i < kMostParts; ++i) {
    // A part is registered by being made; the object holds nothing.
    const Part part({.prepare = [] () noexcept { ++prepared; },
                     .parent = [] () noexcept { ++in_parent; },
                     .child = [] () noexcept { ++in_child; }});
  }
  EXPECT_EQ(registration_failure(), nullptr);

  const Part extra({.prepare = [] () noexcept { ++extra_ran; },
                    .parent = [] () noexcept { ++extra_ran; },
                    .child = [] () noexcept { ++extra_ran; }});
  ASSERT_NE(registration_failure(), nullptr);
  EXPECT_EQ(std::string_view(registration_failure()), "no room for more than 16 parts");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(in_child == kMostParts && extra_ran == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(prepared, kMostParts);
  EXPECT_EQ(in_parent, kMostParts);
  EXPECT_EQ(in_child, 0u);
  EXPECT_EQ(extra_ran, 0u);
}

}  // namespace
}  // namespace vorn::rt::fork
