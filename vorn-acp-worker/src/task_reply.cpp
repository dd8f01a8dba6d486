/*
 * Builds a reply from its five parts. The only refusal is an empty model_id, and empty_diff is
 * always derived from the diff.
 */
#include "vorn-acp-worker/src/task_reply.hpp"

#include "vorn-acp-worker/src/diff.hpp"

namespace vorn::acp_worker {

std::expected<TaskReply, std::string_view> TaskReply::create(std::string model_id, std::string content,
                                                             std::string diff, bool diff_applied,
                                                             std::optional<std::string> emission_shape) {
  if (model_id.empty()) return std::unexpected(kEmptyModelIdText);
  TaskReply reply;
  // empty_diff is computed before the diff is moved into the reply, because the move would leave
  // the argument unspecified.
  reply.empty_diff = is_empty_diff_text(diff);
  reply.model_id = std::move(model_id);
  reply.content = std::move(content);
  reply.diff = std::move(diff);
  reply.diff_applied = diff_applied;
  reply.emission_shape = std::move(emission_shape);
  return reply;
}

}  // namespace vorn::acp_worker
