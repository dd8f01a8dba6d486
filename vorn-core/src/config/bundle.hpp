#pragma once
// `[bundles.<name>]`, and the whole of one bundle drop-in file: a
// description, what the bundle applies to, a default profile's name and texts
// keyed by family. No name is checked against another section.

#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Unknown keys are skipped. An absent list or map and an empty one read
// alike, and neither is written back.
struct BundleConfig {
  std::optional<std::string> about;
  std::vector<std::string> applies_to;
  std::optional<std::string> default_profile;
  engine::NamedMap<std::string> families;

  friend bool operator==(const BundleConfig&, const BundleConfig&) = default;
};

const engine::Record<BundleConfig>& record_of(engine::Tag<BundleConfig>);

}  // namespace vorn::core::config
