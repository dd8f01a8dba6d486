#pragma once
// The journal verifier's rules for tool work: a `tool_batch` opens one slot
// per invocation, each `tool_call` moves one slot along its life, and a
// `tool_output` admits a tool's own observation. Each rule checks the whole
// record first, against the same checks the session made before journalling
// it, and changes the facts only when every check holds; the first broken
// rule is the error.
//
// Slot life (any other change is refused):
//   (none)            tool_batch  -> queued
//   queued            started     -> started
//   queued            resolved    -> host_resolved   (settled)
//   queued            closed      -> not_started     (settled)
//   started           returned    -> returned, or failed for a failed return
//   started           closed      -> uncertain       (settled)
//   returned, failed  sources     -> unchanged, the sources appended
//   returned, failed  delivered   -> unchanged       (settled)
//   returned, failed  closed      -> unchanged       (settled)
// A settled slot's event joins the context and the transcript.

#include <expected>

#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_record.hpp"
#include "agent-harness/src/verifier_context.hpp"

namespace vorn::harness {

std::expected<void, HarnessError> verify_tool_batch(VerifierContext& context, const journal::ToolBatch& record);
std::expected<void, HarnessError> verify_tool_call(VerifierContext& context, const journal::ToolCall& record);
std::expected<void, HarnessError> verify_tool_output(VerifierContext& context, const journal::ToolOutput& record);

}  // namespace vorn::harness
