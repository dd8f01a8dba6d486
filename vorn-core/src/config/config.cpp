/*
 * Builds the top-level Config key table once. It binds each of the 34 sections to a key spelled
 * like its member and skips unknown top-level keys. Eight containers are marked omit_when_empty:
 * mcp_servers, model_tuning and the six named maps. Every other entry follows its own type's rule
 * for writing.
 */
#include "vorn-core/src/config/config.hpp"

namespace vorn::core::config {

using engine::field;

// The entries run in Config's member order, which the header ties to the key indexes and the
// positional form. A new section must therefore go in at the same place in both lists. crews, the
// named map of Crew, and crew, the optional CrewPolicyConfig, are separate keys.
const engine::Record<Config>& record_of(engine::Tag<Config>) {
  // The write-back writes the lists of backends and providers, the discovery,
  // the network, the tier order and the agents always; the other lists and
  // the maps only when they hold entries; optional sections when present.
  static const engine::Record<Config> record{
      "Config", engine::UnknownKeys::skip,
      {
          field<&Config::backends>("backends"),
          field<&Config::default_backend>("default_backend"),
          field<&Config::discovery>("discovery"),
          field<&Config::network>("network"),
          field<&Config::providers>("providers"),
          field<&Config::scratch>("scratch"),
          field<&Config::default_tier_order>("default_tier_order"),
          field<&Config::lifecycle>("lifecycle"),
          field<&Config::dgx>("dgx"),
          field<&Config::tui>("tui"),
          field<&Config::shell>("shell"),
          field<&Config::intake>("intake"),
          field<&Config::smart_harness>("smart_harness"),
          field<&Config::context>("context"),
          field<&Config::tools>("tools"),
          field<&Config::initiative>("initiative"),
          field<&Config::tool_exposure>("tool_exposure"),
          field<&Config::pricing>("pricing"),
          field<&Config::memory>("memory"),
          field<&Config::agents>("agents"),
          field<&Config::mcp_servers>("mcp_servers").omit_when_empty(),
          field<&Config::logs>("logs"),
          field<&Config::skills>("skills"),
          field<&Config::model_tuning>("model_tuning").omit_when_empty(),
          field<&Config::conversations>("conversations"),
          field<&Config::merge>("merge"),
          field<&Config::permission_presets>("permission_presets").omit_when_empty(),
          field<&Config::modes>("modes").omit_when_empty(),
          field<&Config::profiles>("profiles").omit_when_empty(),
          field<&Config::bundles>("bundles").omit_when_empty(),
          field<&Config::loadouts>("loadouts").omit_when_empty(),
          field<&Config::crews>("crews").omit_when_empty(),
          field<&Config::crew>("crew"),
          field<&Config::plan>("plan"),
      }};
  return record;
}

}  // namespace vorn::core::config
