/*
 * Builds the discovery and network key tables once each. The first skips unknown keys and the
 * second refuses them.
 */
#include "vorn-core/src/config/discovery.hpp"

namespace vorn::core::config {

using engine::field;

const engine::Record<Discovery>& record_of(engine::Tag<Discovery>) {
  // Absent keys keep their in-class defaults. No host or port is validated.
  static const engine::Record<Discovery> record{
      "Discovery", engine::UnknownKeys::skip,
      {
          field<&Discovery::hosts>("hosts"),
          field<&Discovery::ollama_ports>("ollama_ports"),
          field<&Discovery::vllm_ports>("vllm_ports"),
      }};
  return record;
}

const engine::Record<NetworkConfig>& record_of(engine::Tag<NetworkConfig>) {
  // Only owned_suffixes is accepted here, and it is left out on write when empty.
  static const engine::Record<NetworkConfig> record{
      "NetworkConfig", engine::UnknownKeys::refuse,
      {
          field<&NetworkConfig::owned_suffixes>("owned_suffixes").omit_when_empty(),
      }};
  return record;
}

}  // namespace vorn::core::config
