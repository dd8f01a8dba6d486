/*
 * Checks TaskReply::create: empty_diff follows the diff's white-space test, the two reader-only
 * parts stay unset, a model_id of one blank is accepted, and only the empty model_id is refused,
 * with the fixed message.
 */
#include <gtest/gtest.h>

#include "vorn-acp-worker/src/task_reply.hpp"

namespace vorn::acp_worker {
namespace {

TEST(TaskReply, ConstructorSetsEmptyDiffAndRefusesOnlyAnEmptyModelId) {
  // This diff holds only a space, a newline and U+3000, so empty_diff is true although the text is
  // not empty.
  auto reply = TaskReply::create("m", "c", " \n\xE3\x80\x80", true, std::string("prose"));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->empty_diff);
  EXPECT_TRUE(reply->diff_applied);
  EXPECT_EQ(reply->emission_shape, "prose");
  EXPECT_FALSE(reply->raw_emission);
  EXPECT_FALSE(reply->metrics);

  auto visible = TaskReply::create(" ", "", "+x", false, std::nullopt);
  ASSERT_TRUE(visible);
  EXPECT_FALSE(visible->empty_diff);

  // The refusal comes from model_id alone, since the other arguments are ordinary.
  auto refused = TaskReply::create("", "c", "d", false, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "TaskReply.model_id is mandatory and must not be empty");
}

}  // namespace
}  // namespace vorn::acp_worker
