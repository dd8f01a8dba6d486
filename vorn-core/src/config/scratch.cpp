/*
 * Record for `[scratch]`: two optional keys and refusal of every other key, so a misspelt key
 * there fails the read.
 */
#include "vorn-core/src/config/scratch.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<ScratchConfig>& record_of(engine::Tag<ScratchConfig>) {
  static const engine::Record<ScratchConfig> record{
      "ScratchConfig", engine::UnknownKeys::refuse,
      {
          field<&ScratchConfig::dir>("dir"),
          field<&ScratchConfig::build_dir>("build_dir"),
      }};
  return record;
}

}  // namespace vorn::core::config
