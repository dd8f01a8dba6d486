#pragma once
// `[merge]`: how arrays combine when a project file is layered over the base
// configuration. This typed section is what the resolved configuration
// holds; the layering itself takes its word from the raw layers
// (layering.hpp). Absent, the section stays absent; an empty table gives
// "replace". Unknown keys are skipped.

#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

struct MergeConfig {
  ArrayMergeMode arrays = ArrayMergeMode::replace;

  friend bool operator==(const MergeConfig&, const MergeConfig&) = default;
};

const engine::Record<MergeConfig>& record_of(engine::Tag<MergeConfig>);

}  // namespace vorn::core::config
