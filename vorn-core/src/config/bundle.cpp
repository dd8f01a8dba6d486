/*
 * Builds the BundleConfig key table once and shares it after that. Unknown keys are skipped, and
 * the two container fields are marked to be left out when empty.
 */
#include "vorn-core/src/config/bundle.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<BundleConfig>& record_of(engine::Tag<BundleConfig>) {
  // Each key is spelled like its member. The two optional strings are read as given, with no
  // check.
  static const engine::Record<BundleConfig> record{
      "BundleConfig", engine::UnknownKeys::skip,
      {
          field<&BundleConfig::about>("about"),
          field<&BundleConfig::applies_to>("applies_to").omit_when_empty(),
          field<&BundleConfig::default_profile>("default_profile"),
          field<&BundleConfig::families>("families").omit_when_empty(),
      }};
  return record;
}

}  // namespace vorn::core::config
