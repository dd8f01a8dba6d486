#pragma once
// `[[model_tuning]]`: per-model tuning entries, each naming one model and
// giving it optional limits and switches. Read and kept in file order; no
// code of the module applies them, and two entries may name the same model.

#include <cstdint>
#include <optional>
#include <string>

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// `model` is required (in the positional form too); every other field keeps
// its absence apart from every value, 0 and false included, and is written
// back only when set. Unknown keys are skipped.
struct ModelTuning {
  std::string model;
  std::optional<std::uint32_t> num_ctx;
  std::optional<std::uint32_t> context_window;
  std::optional<bool> real_context_discovery;
  std::optional<std::uint64_t> mid_loop_trim_threshold;
  std::optional<std::uint64_t> mid_loop_trim_tokens;
  std::optional<std::uint64_t> max_tool_rounds;
  std::optional<std::uint64_t> workflow_grace_rounds;
  std::optional<std::uint64_t> narration_nudge_cap;
  std::optional<std::uint32_t> output_allowance;
  std::optional<OverflowRetry> overflow_retry;
  std::optional<std::uint32_t> run_allowance;

  friend bool operator==(const ModelTuning&, const ModelTuning&) = default;
};

const engine::Record<ModelTuning>& record_of(engine::Tag<ModelTuning>);

}  // namespace vorn::core::config
