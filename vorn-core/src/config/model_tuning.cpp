/*
 * Builds the engine record for one `[[model_tuning]]` entry, a static table of twelve fields that
 * each tie a key to a member of ModelTuning. `model` is required and unknown keys are skipped.
 */
#include "vorn-core/src/config/model_tuning.hpp"

namespace vorn::core::config {

using engine::field;
using OptionalUsize = engine::Optional<engine::Usize>;

const engine::Record<ModelTuning>& record_of(engine::Tag<ModelTuning>) {
  // The order of this list is the order of the positional form, which is why `model` comes first.
  // The five round, trim and nudge counts are read through the Optional<Usize> codec instead of
  // the default for their optional 64-bit type.
  static const engine::Record<ModelTuning> record{
      "ModelTuning", engine::UnknownKeys::skip,
      {
          field<&ModelTuning::model>("model").required(),
          field<&ModelTuning::num_ctx>("num_ctx"),
          field<&ModelTuning::context_window>("context_window"),
          field<&ModelTuning::real_context_discovery>("real_context_discovery"),
          field<&ModelTuning::mid_loop_trim_threshold, OptionalUsize>("mid_loop_trim_threshold"),
          field<&ModelTuning::mid_loop_trim_tokens, OptionalUsize>("mid_loop_trim_tokens"),
          field<&ModelTuning::max_tool_rounds, OptionalUsize>("max_tool_rounds"),
          field<&ModelTuning::workflow_grace_rounds, OptionalUsize>("workflow_grace_rounds"),
          field<&ModelTuning::narration_nudge_cap, OptionalUsize>("narration_nudge_cap"),
          field<&ModelTuning::output_allowance>("output_allowance"),
          field<&ModelTuning::overflow_retry>("overflow_retry"),
          field<&ModelTuning::run_allowance>("run_allowance"),
      }};
  // The record is built once, on the first call, as a function-local static. Every later call
  // returns the same object, so callers may keep the reference.
  return record;
}

}  // namespace vorn::core::config
