#pragma once
// `[context]`: the settings of the agent's model-context handling. The
// module reads, defaults and keeps them; nothing here acts on them. Absent,
// the section stays absent; an empty `[context]` gives every default below.
// All records of the section skip unknown keys and require none.

#include <cstdint>
#include <optional>
#include <string>

#include "vorn-core/src/config/api_surface.hpp"
#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"

namespace vorn::core::config {

// `context.features`: six switches, each on, off or unset (unset is not
// off); only the set ones are written back.
struct ContextFeatures {
  std::optional<bool> tool_offload;
  std::optional<bool> scratchpad;
  std::optional<bool> semantic;
  std::optional<bool> provenance;
  std::optional<bool> experiential;
  std::optional<bool> scheduled;

  friend bool operator==(const ContextFeatures&, const ContextFeatures&) = default;
};

// `context.semantic`: retrieval over text embeddings.
struct SemanticConfig {
  std::string embedding_model = "nomic-embed-text";
  std::optional<std::string> embedding_model_path;
  std::uint64_t top_k = 5;
  std::optional<std::string> embeddings_endpoint;
  std::optional<BackendKind> embeddings_api;
  OnEmbedFailure on_embed_failure = OnEmbedFailure::disable;

  friend bool operator==(const SemanticConfig&, const SemanticConfig&) = default;
};

// `context.estimation`.
struct TokenEstimation {
  std::uint64_t chars_per_token = 4;

  friend bool operator==(const TokenEstimation&, const TokenEstimation&) = default;
};

// `input_ceiling_pct` is a percentage from 1 to 99: any other value read
// (0, or 100 and above) quietly becomes 80.
struct ContextConfig {
  ContextManager manager = ContextManager::standard;
  CompactionTriggerPolicy compaction_trigger_policy = CompactionTriggerPolicy::headroom_aware;
  ContextFeatures features;
  SemanticConfig semantic;
  TokenEstimation estimation;
  std::uint64_t summary_input_cap_floor_chars = 8192;
  ApiSurfaceConfig api_surface;
  std::uint32_t input_ceiling_pct = 80;
  std::uint64_t low_budget_pct = 15;

  friend bool operator==(const ContextConfig&, const ContextConfig&) = default;
};

const engine::Record<ContextFeatures>& record_of(engine::Tag<ContextFeatures>);
const engine::Record<SemanticConfig>& record_of(engine::Tag<SemanticConfig>);
const engine::Record<TokenEstimation>& record_of(engine::Tag<TokenEstimation>);
const engine::Record<ContextConfig>& record_of(engine::Tag<ContextConfig>);

}  // namespace vorn::core::config
