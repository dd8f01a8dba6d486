#pragma once
// `[skills]`: where skills are searched for, and the bundled skills' folder.

#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Unknown keys are skipped; each key is written back only when not empty.
struct SkillsConfig {
  std::vector<std::string> search;
  std::string bundled_dir;

  friend bool operator==(const SkillsConfig&, const SkillsConfig&) = default;
};

const engine::Record<SkillsConfig>& record_of(engine::Tag<SkillsConfig>);

}  // namespace vorn::core::config
