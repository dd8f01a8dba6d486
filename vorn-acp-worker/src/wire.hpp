#pragma once
// The task reply's JSON wire form: one compact object whose keys come in the
// records' field order, optional parts only when present, and the task
// reply's float style for the cost (1e16, 1.5e-7; a non-finite cost as null).
//
// The reader takes the object form (keys in any order, unknown keys skipped,
// a key given twice refused, nulls for optional parts) or the array form of
// each record, and reports the first failure with its position,
// "{} at line {} column {}".

#include <expected>
#include <string>
#include <string_view>

#include "platform/json/error.hpp"
#include "vorn-acp-worker/src/task_reply.hpp"

namespace vorn::acp_worker {

// Never fails.
std::string task_reply_to_json(const TaskReply& reply);

// The record exactly as read: empty_diff is not recomputed and an empty
// model_id is accepted.
std::expected<TaskReply, json::Error> task_reply_from_json(std::string_view text);

}  // namespace vorn::acp_worker
