/*
 * Builds the one-field MergeConfig record, which reads only arrays and skips any other key under
 * merge.
 */
#include "vorn-core/src/config/merge.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<MergeConfig>& record_of(engine::Tag<MergeConfig>) {
  static const engine::Record<MergeConfig> record{
      "MergeConfig", engine::UnknownKeys::skip,
      {
          field<&MergeConfig::arrays>("arrays"),
      }};
  return record;
}

}  // namespace vorn::core::config
