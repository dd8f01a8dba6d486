// The context section and its API surface on both paths: defaults, the
// input ceiling rule, words, nested records, language packs and symbol rules,
// and the write-back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn-core/src/config/reader.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

using testing::Case;
using testing::check_cases;
using testing::config_on_both_paths;

// The context section of a configuration read on both paths.
std::vector<ContextConfig> context_on_both_paths(const std::string& text) {
  // Collects the context section of the configuration config_on_both_paths returns; a missing
  // section records a test failure and falls back to the default so the callers' loops still run.
  std::vector<ContextConfig> contexts;
  {
    const Config config = config_on_both_paths(text);
    EXPECT_TRUE(config.context.has_value()) << text;
    contexts.push_back(config.context.value_or(ContextConfig{}));
  }
  return contexts;
}

TEST(ContextSection, Defaults) {
  // A bare [context] header gives the section with every default.
  for (const ContextConfig& context : context_on_both_paths("[context]\n")) {
    EXPECT_EQ(context, ContextConfig{});
    EXPECT_EQ(context.manager, ContextManager::standard);
    EXPECT_EQ(context.compaction_trigger_policy, CompactionTriggerPolicy::headroom_aware);
    EXPECT_EQ(context.features, ContextFeatures{});
    // The semantic record starts with model "nomic-embed-text", top_k 5 and its three optional
    // fields unset.
    EXPECT_EQ(context.semantic, (SemanticConfig{"nomic-embed-text", std::nullopt, 5, std::nullopt, std::nullopt,
                                                OnEmbedFailure::disable}));
    EXPECT_EQ(context.estimation.chars_per_token, 4u);
    EXPECT_EQ(context.summary_input_cap_floor_chars, 8192u);
    EXPECT_EQ(context.api_surface, (ApiSurfaceConfig{{}, std::nullopt, 2000, 5, 24000, 12}));
    EXPECT_EQ(context.input_ceiling_pct, 80u);
    EXPECT_EQ(context.low_budget_pct, 15u);
  }
  {
    // An empty document leaves the context section unset.
    const Config config = config_on_both_paths("");
    EXPECT_FALSE(config.context.has_value());
  }
  // Unknown keys at every level are dropped; a nested record that is given
  // keeps its own defaults for the keys it lacks.
  for (const ContextConfig& context :
       context_on_both_paths("[context]\nextra = 1\nlow_budget_pct = 0\nsummary_input_cap_floor_chars = 0\n"
                             "features = { semantic = false, other = [] }\n"
                             "semantic = { embeddings_api = \"vllm\", top_k = 0, x = {} }\n"
                             "estimation = { y = 2 }\napi_surface = { max_block_chars = 0, z = \"\" }\n")) {
    // Zero is kept as given for low_budget_pct and summary_input_cap_floor_chars, unlike
    // input_ceiling_pct.
    EXPECT_EQ(context.low_budget_pct, 0u);
    EXPECT_EQ(context.summary_input_cap_floor_chars, 0u);
    // Only the given feature flag is set; the other two stay unset.
    EXPECT_EQ(context.features, (ContextFeatures{std::nullopt, std::nullopt, false}));
    // The name "vllm" reads as BackendKind::openai.
    EXPECT_EQ(context.semantic.embeddings_api, BackendKind::openai);
    EXPECT_EQ(context.semantic.top_k, 0u);
    EXPECT_EQ(context.semantic.embedding_model, "nomic-embed-text");
    // A nested record given only unknown keys keeps all its defaults.
    EXPECT_EQ(context.estimation.chars_per_token, 4u);
    // A given zero block limit is present, distinct from the unset default.
    EXPECT_EQ(context.api_surface.max_block_chars, std::optional<std::uint64_t>(0));
    EXPECT_EQ(context.api_surface.floor_chars, 2000u);
  }
}

TEST(ContextSection, InputCeiling) {
  struct CeilingCase {
    const char* given;
    std::uint32_t kept;
  };
  // The rule keeps 1 to 99 and replaces anything else in the u32 range with 80: 0, 100 and the u32
  // maximum all become 80.
  const CeilingCase ceilings[] = {{"0", 80}, {"100", 80}, {"4294967295", 80}, {"1", 1}, {"99", 99}, {"50", 50}};
  for (const CeilingCase& c : ceilings) {
    for (const ContextConfig& context : context_on_both_paths(std::string("[context]\ninput_ceiling_pct = ") + c.given)) {
      EXPECT_EQ(context.input_ceiling_pct, c.kept) << c.given;
    }
  }
  // The positional form applies the same rule.
  for (const ContextConfig& context :
       context_on_both_paths("context = [\"progressive\", \"message_count\", {}, {}, {}, 1, {}, 0, 2]\n")) {
    // Positional fields follow declaration order, manager and trigger policy first; the eighth
    // element, input_ceiling_pct, is 0 and so becomes 80, and the ninth sets low_budget_pct to 2.
    EXPECT_EQ(context.manager, ContextManager::progressive);
    EXPECT_EQ(context.compaction_trigger_policy, CompactionTriggerPolicy::message_count);
    EXPECT_EQ(context.input_ceiling_pct, 80u);
    EXPECT_EQ(context.low_budget_pct, 2u);
  }
  const Case cases[] = {
      {"[context]\ninput_ceiling_pct = -1\n", "invalid value: integer `-1`, expected u32"},
      {"[context]\ninput_ceiling_pct = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"[context]\ninput_ceiling_pct = 50.0\n", "invalid type: floating point `50.0`, expected u32"},
  };
  check_cases(cases);
}

TEST(ContextSection, Refusals) {
  const Case cases[] = {
      {"[context]\nmanager = \"append_only\"\n",
       "unknown variant `append_only`, expected one of `standard`, `append-only`, `progressive`, `distributed`"},
      {"[context]\nmanager = \"Standard\"\n",
       "unknown variant `Standard`, expected one of `standard`, `append-only`, `progressive`, `distributed`"},
      {"[context]\nmanager = \"append-only\"\n", "ok"},
      {"[context]\ncompaction_trigger_policy = \"headroom-aware\"\n",
       "unknown variant `headroom-aware`, expected `headroom_aware` or `message_count`"},
      {"[context.semantic]\non_embed_failure = \"Warn\"\n", "unknown variant `Warn`, expected `disable` or `warn`"},
      {"[context.semantic]\nembeddings_api = \"Claude\"\n",
       "unknown variant `Claude`, expected one of `ollama`, `openai`, `openai-compatible`, `vllm`, `embedded`, "
       "`anthropic`, `claude`"},
      {"[context.semantic]\ntop_k = \"5\"\n", "invalid type: string \"5\", expected u64"},
      {"[context]\nlow_budget_pct = -1\n", "invalid value: integer `-1`, expected u64"},
      {"[context]\nfeatures = \"x\"\n", "invalid type: string \"x\", expected struct ContextFeatures"},
      {"[context.features]\nsemantic = 1\n", "invalid type: integer `1`, expected a boolean"},
      {"[context]\nestimation = 4\n", "invalid type: integer `4`, expected struct TokenEstimation"},
      {"context = 5\n", "invalid type: integer `5`, expected struct ContextConfig"},
      {"context = [\"standard\", \"headroom_aware\", {}, {}, {}, 1, {}, 80, 15, \"tenth\"]\n", "ok",
       "invalid length 10, expected fewer elements in array"},
  };
  check_cases(cases);
}

TEST(ContextSection, LanguagePacks) {
  const Case cases[] = {
      {"[[context.api_surface.language_packs]]\nname = \"rust\"\nextensions = [\"rs\"]\n", "missing field `symbols`"},
      {"[[context.api_surface.language_packs]]\nextensions = [\"rs\"]\n", "missing field `name`"},
      {"[[context.api_surface.language_packs]]\nname = \"rust\"\nsymbols = []\n", "missing field `extensions`"},
      {"[[context.api_surface.language_packs]]\nname = \"rust\"\nextensions = []\nsymbols = []\nentrypoints = 1\n",
       "ok"},
      {"[context.api_surface]\nlanguage_packs = [[\"rust\"]]\n",
       "invalid length 2, expected struct LanguagePack with 5 elements"},
      {"[[context.api_surface.language_packs]]\nname = \"rust\"\nextensions = []\nsymbols = [{ pattern = \"fn\" }]\n",
       "missing field `kind`"},
      {"[[context.api_surface.language_packs]]\nname = \"rust\"\nextensions = []\nsymbols = [[\"fn\"]]\n",
       "invalid length 1, expected struct SymbolRule with 2 elements"},
      {"[[context.api_surface.language_packs]]\nname = \"rust\"\nextensions = []\nsymbols = [[\"fn\", \"f\", \"x\"]]\n",
       "ok", "invalid length 3, expected fewer elements in array"},
      {"[context.api_surface.language_packs]\nname = \"rust\"\n", "invalid type: map, expected a sequence"},
      {"[context.api_surface]\nfloor_chars = 2000.0\n", "invalid type: floating point `2000.0`, expected u64"},
      {"[context.api_surface]\nlanguage_packs = [5]\n", "invalid type: integer `5`, expected struct LanguagePack"},
  };
  check_cases(cases);

  // Symbol rules read both in table form and as a positional pair, and patterns are kept verbatim,
  // even a lone "[".
  for (const ContextConfig& context : context_on_both_paths(
           "[[context.api_surface.language_packs]]\nname = \"rust\"\nextensions = [\"rs\"]\nsymbols = []\n"
           "[[context.api_surface.language_packs]]\nname = \"go\"\naliases = [\"golang\"]\nextensions = []\n"
           "entry_points = [\"main.go\"]\n"
           "symbols = [{ pattern = \"^func \", kind = \"function\" }, [\"[\", \"odd\"]]\n")) {
    // Pack fields run name, aliases, extensions, entry_points, symbols.
    const std::vector<LanguagePack> expected{
        {"rust", {}, {"rs"}, {}, {}},
        {"go", {"golang"}, {}, {"main.go"}, {{"^func ", "function"}, {"[", "odd"}}},
    };
    EXPECT_EQ(context.api_surface.language_packs, expected);
  }
}

TEST(ContextSection, WriteBack) {
  // "claude" is read and then written back as "anthropic", so both names land on one variant.
  auto read = config_on_both_paths("[context.features]\nscratchpad = false\n[context.semantic]\nembeddings_api = \"claude\"\n"
                                   "[[context.api_surface.language_packs]]\nname = \"go\"\nextensions = []\nsymbols = []\n");
  auto table = config_to_toml_table(read);
  ASSERT_TRUE(table.has_value());
  const toml::Table& context = table->at("context").as_table();
  // All nine context fields are written even though only some nested ones were given.
  EXPECT_EQ(context.size(), 9u);
  // Unset feature flags are left out, so only scratchpad appears.
  EXPECT_EQ(context.at("features"), toml::Value(toml::Table{{"scratchpad", toml::Value(false)}}));
  // The unset semantic optionals are omitted, leaving four keys.
  EXPECT_EQ(context.at("semantic"), toml::Value(toml::Table{{"embedding_model", toml::Value("nomic-embed-text")},
                                                            {"top_k", toml::Value(5)},
                                                            {"embeddings_api", toml::Value("anthropic")},
                                                            {"on_embed_failure", toml::Value("disable")}}));
  EXPECT_EQ(context.at("manager"), toml::Value("standard"));
  // The unset block limit is omitted from api_surface.
  EXPECT_EQ(context.at("api_surface").as_table().count("max_block_chars"), 0u);
  // A pack writes all five of its fields, the empty lists included.
  EXPECT_EQ(context.at("api_surface").as_table().at("language_packs").as_array().at(0).as_table().size(), 5u);
  // Reading the written table back must give the same context section.
  auto reread = testing::config_from_value(toml::Value(*table));
  ASSERT_TRUE(reread.has_value()) << reread.error().display();
  EXPECT_EQ(reread->context, read.context);
}

}  // namespace
}  // namespace vorn::core::config
