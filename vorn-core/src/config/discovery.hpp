#pragma once
// `[discovery]`: the hosts and ports at which local model servers are looked
// for; and `[network]`: host-name suffixes the operator owns. Both are
// machine-level sections, always present in a configuration.

#include <cstdint>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/engine.hpp"

namespace vorn::core::config {

// Unknown keys are skipped; each absent key takes its own default, so
// `[discovery]` with only `hosts` keeps both default port lists.
struct Discovery {
  std::vector<std::string> hosts{"localhost"};
  std::vector<std::uint16_t> ollama_ports{11434};
  std::vector<std::uint16_t> vllm_ports{8000, 8080, 8001, 8002, 8003};

  friend bool operator==(const Discovery&, const Discovery&) = default;
};

// Refuses unknown keys. The suffixes are held as written; the loader
// normalises them when it installs them.
struct NetworkConfig {
  std::vector<std::string> owned_suffixes;

  friend bool operator==(const NetworkConfig&, const NetworkConfig&) = default;
};

const engine::Record<Discovery>& record_of(engine::Tag<Discovery>);
const engine::Record<NetworkConfig>& record_of(engine::Tag<NetworkConfig>);

}  // namespace vorn::core::config
