/*
 * Builds the key tables of the context section. ContextConfig nests the features, semantic and
 * estimation records along with api_surface. Each table is a function-local static built on first
 * use and returned by reference after that. Only input_ceiling_pct has a hook, and it rewrites an
 * out-of-range percentage instead of failing the read.
 */
#include "vorn-core/src/config/context.hpp"

namespace vorn::core::config {

using engine::field;

namespace {

// Runs after input_ceiling_pct is read and repairs the value in place. It never reports an error.
// For example, 0 and 100 both become 80, while 1 and 99 stay as given.
engine::Read<void> settle_input_ceiling(std::uint32_t& pct) {
  if (pct == 0 || pct > 99) pct = 80;
  return {};
}

}  // namespace

const engine::Record<ContextFeatures>& record_of(engine::Tag<ContextFeatures>) {
  static const engine::Record<ContextFeatures> record{
      "ContextFeatures", engine::UnknownKeys::skip,
      {
          field<&ContextFeatures::tool_offload>("tool_offload"),
          field<&ContextFeatures::scratchpad>("scratchpad"),
          field<&ContextFeatures::semantic>("semantic"),
          field<&ContextFeatures::provenance>("provenance"),
          field<&ContextFeatures::experiential>("experiential"),
          field<&ContextFeatures::scheduled>("scheduled"),
      }};
  return record;
}

// top_k and the embedding model keep their defaults when absent, and no range is checked.
const engine::Record<SemanticConfig>& record_of(engine::Tag<SemanticConfig>) {
  static const engine::Record<SemanticConfig> record{
      "SemanticConfig", engine::UnknownKeys::skip,
      {
          field<&SemanticConfig::embedding_model>("embedding_model"),
          field<&SemanticConfig::embedding_model_path>("embedding_model_path"),
          field<&SemanticConfig::top_k>("top_k"),
          field<&SemanticConfig::embeddings_endpoint>("embeddings_endpoint"),
          field<&SemanticConfig::embeddings_api>("embeddings_api"),
          field<&SemanticConfig::on_embed_failure>("on_embed_failure"),
      }};
  return record;
}

const engine::Record<TokenEstimation>& record_of(engine::Tag<TokenEstimation>) {
  static const engine::Record<TokenEstimation> record{
      "TokenEstimation", engine::UnknownKeys::skip,
      {
          field<&TokenEstimation::chars_per_token>("chars_per_token"),
      }};
  return record;
}

// low_budget_pct and summary_input_cap_floor_chars are read as given. They get no settling like
// the ceiling's, so 0 or 500 is kept.
const engine::Record<ContextConfig>& record_of(engine::Tag<ContextConfig>) {
  static const engine::Record<ContextConfig> record{
      "ContextConfig", engine::UnknownKeys::skip,
      {
          field<&ContextConfig::manager>("manager"),
          field<&ContextConfig::compaction_trigger_policy>("compaction_trigger_policy"),
          field<&ContextConfig::features>("features"),
          field<&ContextConfig::semantic>("semantic"),
          field<&ContextConfig::estimation>("estimation"),
          field<&ContextConfig::summary_input_cap_floor_chars>("summary_input_cap_floor_chars"),
          field<&ContextConfig::api_surface>("api_surface"),
          field<&ContextConfig::input_ceiling_pct>("input_ceiling_pct").checked_with(&settle_input_ceiling),
          field<&ContextConfig::low_budget_pct>("low_budget_pct"),
      }};
  return record;
}

}  // namespace vorn::core::config
