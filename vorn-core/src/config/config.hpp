#pragma once
// `Config`: the whole configuration, 34 top-level sections in declaration
// order (the order of the key matcher's indexes, of the positional form and of
// the write-back).
//
// A default-constructed Config is what a table without any of the keys
// reads as: no backends, no providers, the default discovery, no owned
// suffixes, the tier order FAST, STANDARD, COMPLEX, REVIEW, agents enabled,
// every other list and map empty and every optional section absent.

#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/agents.hpp"
#include "vorn-core/src/config/backend.hpp"
#include "vorn-core/src/config/bundle.hpp"
#include "vorn-core/src/config/context.hpp"
#include "vorn-core/src/config/conversations.hpp"
#include "vorn-core/src/config/crew.hpp"
#include "vorn-core/src/config/crew_policy.hpp"
#include "vorn-core/src/config/dgx.hpp"
#include "vorn-core/src/config/discovery.hpp"
#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/initiative.hpp"
#include "vorn-core/src/config/intake.hpp"
#include "vorn-core/src/config/lifecycle.hpp"
#include "vorn-core/src/config/loadout.hpp"
#include "vorn-core/src/config/logs.hpp"
#include "vorn-core/src/config/mcp_servers.hpp"
#include "vorn-core/src/config/memory.hpp"
#include "vorn-core/src/config/merge.hpp"
#include "vorn-core/src/config/model_tuning.hpp"
#include "vorn-core/src/config/modes_profiles.hpp"
#include "vorn-core/src/config/permission_presets.hpp"
#include "vorn-core/src/config/plan.hpp"
#include "vorn-core/src/config/pricing.hpp"
#include "vorn-core/src/config/providers.hpp"
#include "vorn-core/src/config/scratch.hpp"
#include "vorn-core/src/config/shell.hpp"
#include "vorn-core/src/config/skills.hpp"
#include "vorn-core/src/config/smart_harness.hpp"
#include "vorn-core/src/config/tools.hpp"
#include "vorn-core/src/config/tui.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// The tier order of a configuration without `default_tier_order`.
inline std::vector<Tier> default_tier_order() { return {Tier::fast, Tier::standard, Tier::complex, Tier::review}; }

struct Config {
  std::vector<BackendConfig> backends;
  std::optional<std::string> default_backend;
  Discovery discovery;
  NetworkConfig network;
  std::vector<ProviderConfig> providers;
  std::optional<ScratchConfig> scratch;
  std::vector<Tier> default_tier_order = config::default_tier_order();
  std::optional<PhaseCommands> lifecycle;
  std::optional<DgxConfig> dgx;
  std::optional<TuiConfig> tui;
  std::optional<ShellConfig> shell;
  std::optional<IntakeConfig> intake;
  std::optional<SmartHarnessConfig> smart_harness;
  std::optional<ContextConfig> context;
  std::optional<ToolsConfig> tools;
  std::optional<InitiativeConfig> initiative;
  std::optional<ToolExposureConfig> tool_exposure;
  std::optional<PricingConfig> pricing;
  std::optional<MemoryConfig> memory;
  AgentsConfig agents;
  std::vector<McpServerEntry> mcp_servers;
  std::optional<LogConfig> logs;
  std::optional<SkillsConfig> skills;
  std::vector<ModelTuning> model_tuning;
  std::optional<ConversationsConfig> conversations;
  std::optional<MergeConfig> merge;
  engine::NamedMap<NamedPermissionPreset> permission_presets;
  engine::NamedMap<ModeConfig> modes;
  engine::NamedMap<ProfileConfig> profiles;
  engine::NamedMap<BundleConfig> bundles;
  engine::NamedMap<Loadout> loadouts;
  engine::NamedMap<Crew> crews;
  std::optional<CrewPolicyConfig> crew;
  std::optional<PlanConfig> plan;

  friend bool operator==(const Config&, const Config&) = default;
};

// Unknown top-level keys are skipped (on the document path their numbers are
// still decoded).
const engine::Record<Config>& record_of(engine::Tag<Config>);

}  // namespace vorn::core::config
