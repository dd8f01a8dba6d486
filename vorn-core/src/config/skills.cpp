/*
 * Record for `[skills]`. Both keys carry omit_when_empty, so an empty search list or an empty
 * `bundled_dir` text is not written back.
 */
#include "vorn-core/src/config/skills.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<SkillsConfig>& record_of(engine::Tag<SkillsConfig>) {
  static const engine::Record<SkillsConfig> record{
      "SkillsConfig", engine::UnknownKeys::skip,
      {
          field<&SkillsConfig::search>("search").omit_when_empty(),
          field<&SkillsConfig::bundled_dir>("bundled_dir").omit_when_empty(),
      }};
  return record;
}

}  // namespace vorn::core::config
