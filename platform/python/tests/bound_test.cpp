#include "platform/python/call.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vorn::py {
namespace {

std::string echo(std::string_view text, std::optional<std::uint64_t> times) {
  return std::string(text) + std::to_string(times.value_or(1));
}

// A member table names each implementation once. Building a module again
// meets the same row; a second name for the same implementation is a mistake
// in the table, refused rather than letting one name's errors speak of the
// other.
TEST(BoundSignature, KeepsTheRowAndRefusesASecondName) {
  using Slot = Bound<void, &echo, function_args<&echo>>;
  const Signature& first = Slot::bind(nullptr, "echo", {"text", {"times", "None"}}, CausePolicy::chain_original);
  EXPECT_EQ(text_signature(first, Receiver::none, first.name), "echo(text, times=None)");
  EXPECT_EQ(&Slot::bind(nullptr, "echo", {"text", {"times", "None"}}, CausePolicy::chain_original), &first);
  EXPECT_THROW(Slot::bind(nullptr, "repeat", {"text", {"times", "None"}}, CausePolicy::chain_original),
               std::logic_error);
  EXPECT_EQ(display_name(Slot::signature), "echo()");
}

}  // namespace
}  // namespace vorn::py
