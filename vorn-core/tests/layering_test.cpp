// The merge section and model tuning entries on both paths, and the
// layering of a project over a base: the array mode taken from the raw
// layers, the merge of the tables, and the marking of the MCP servers the
// project contributed.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/toml/text_readers.hpp"
#include "vorn-core/src/config/layering.hpp"
#include "vorn-core/src/config/reader.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

using testing::Case;
using testing::check_cases;
using testing::config_on_both_paths;
using testing::parse;

// The expected texts are compared verbatim, so any change to the reader's messages must be made
// here too. The rejections show that only the lowercase words `replace` and `append` are accepted,
// and that an integer is not a valid merge section.
TEST(MergeSection, Reading) {
  const Case cases[] = {
      {"[merge]\narrays = \"Append\"\n", "unknown variant `Append`, expected `replace` or `append`"},
      {"merge = 5\n", "invalid type: integer `5`, expected struct MergeConfig"},
      {"[merge]\narrays = 1\n", "wanted string or table", "invalid type: unit variant, expected string only"},
      {"merge = [\"append\", \"surplus\"]\n", "ok", "invalid length 2, expected fewer elements in array"},
  };
  check_cases(cases);
  struct ModeCase {
    const char* text;
    ArrayMergeMode mode;
  };
  // Replace results whenever a merge section exists without a recognised append: an empty table,
  // an empty inline table, an empty sequence, or only unrelated keys. Append comes either from the
  // positional one-element sequence or from the variant's table form `{ append = {} }`.
  const ModeCase modes[] = {
      {"[merge]\n", ArrayMergeMode::replace},
      {"merge = {}\n", ArrayMergeMode::replace},
      {"merge = []\n", ArrayMergeMode::replace},
      {"[merge]\nother = [1]\n", ArrayMergeMode::replace},
      {"merge = [\"append\"]\n", ArrayMergeMode::append},
      {"[merge]\narrays = { append = {} }\n", ArrayMergeMode::append},
  };
  for (const ModeCase& c : modes) {
    {
      const Config config = config_on_both_paths(c.text);
      EXPECT_EQ(config.merge, MergeConfig{c.mode}) << c.text;
    }
  }
  {
    const Config config = config_on_both_paths("");
    EXPECT_FALSE(config.merge.has_value());
  }
}

TEST(ModelTuningEntries, Reading) {
  const Case cases[] = {
      {"[[model_tuning]]\nnum_ctx = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"[[model_tuning]]\nmodel = \"m\"\nnum_ctx = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"[[model_tuning]]\nmodel = \"m\"\nmax_tool_rounds = 4294967296\n", "ok"},
      {"[[model_tuning]]\nmodel = \"m\"\nmid_loop_trim_tokens = -1\n", "invalid value: integer `-1`, expected usize"},
      {"[[model_tuning]]\nmodel = \"m\"\noverflow_retry = \"thinking_off\"\n",
       "unknown variant `thinking_off`, expected `thinking-off` or `off`"},
      {"[[model_tuning]]\nmodel = \"m\"\noverflow_retry = \"Off\"\n",
       "unknown variant `Off`, expected `thinking-off` or `off`"},
      {"[[model_tuning]]\nmodel = \"m\"\nreal_context_discovery = 1\n",
       "invalid type: integer `1`, expected a boolean"},
      {"[[model_tuning]]\nnum_ctx = 8192\nrun_allowance = 1\n", "missing field `model`"},
      {"model_tuning = [[]]\n", "invalid length 0, expected struct ModelTuning with 12 elements"},
      {"model_tuning = { model = \"m\" }\n", "invalid type: map, expected a sequence"},
      {"model_tuning = [\"m\"]\n", "invalid type: string \"m\", expected struct ModelTuning"},
      {"model_tuning = [[\"m\", 1, 2, true, 3, 4, 5, 6, 7, 8, \"off\", 9, \"thirteenth\"]]\n", "ok",
       "invalid length 13, expected fewer elements in array"},
  };
  check_cases(cases);

  {
    // The first entry holds only `model` and so equals a default-filled ModelTuning{"m"}. In the
    // second entry, the unknown key `numctx` is ignored rather than rejected, and overflow_retry
    // is given in its table form.
    const Config config = config_on_both_paths("[[model_tuning]]\nmodel = \"m\"\n[[model_tuning]]\nmodel = \"m\"\nnum_ctx = 0\n"
                            "real_context_discovery = false\nmax_tool_rounds = 4294967296\nnumctx = 5\n"
                            "overflow_retry = { thinking-off = [] }\n");
    ASSERT_EQ(config.model_tuning.size(), 2u);
    EXPECT_EQ(config.model_tuning[0], ModelTuning{"m"});
    EXPECT_EQ(config.model_tuning[1].num_ctx, std::optional<std::uint32_t>(0));
    EXPECT_EQ(config.model_tuning[1].real_context_discovery, std::optional<bool>(false));
    EXPECT_EQ(config.model_tuning[1].max_tool_rounds, std::optional<std::uint64_t>(4294967296u));
    EXPECT_EQ(config.model_tuning[1].overflow_retry, OverflowRetry::thinking_off);
    EXPECT_FALSE(config.model_tuning[1].context_window.has_value());
  }
  {
    // The positional form fills the members in declaration order, so 8192 lands in the second
    // member, as it does in the brace initialiser.
    const Config config = config_on_both_paths("model_tuning = [[\"m\", 8192]]\n");
    EXPECT_EQ(config.model_tuning, (std::vector<ModelTuning>{{"m", 8192}}));
  }

  // Written back with `model` and exactly the keys that are set.
  Config config;
  // The third aggregate member is context_window, and the expected table shows it written under
  // that key. The unset second member is left out of the output.
  config.model_tuning = {{"m", std::nullopt, 4096}};
  config.model_tuning[0].overflow_retry = OverflowRetry::off;
  auto table = config_to_toml_table(config);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->at("model_tuning"),
            toml::Value(toml::Array{toml::Value(toml::Table{{"model", toml::Value("m")},
                                                            {"context_window", toml::Value(4096)},
                                                            {"overflow_retry", toml::Value("off")}})}));
}

// The raw table of a configuration text.
toml::Value layer(const char* text) {
  // The text is parsed, and its raw root is converted to a generic value. On failure the test is
  // marked failed but goes on with an empty value.
  auto table = toml::toml_value_from_toml_text(parse(text).root());
  EXPECT_TRUE(table.has_value()) << text;
  return table ? std::move(*table) : toml::Value();
}

// Layers a project over a base as the loader does and reads the result.
Config layered(const char* base_text, const char* project_text) {
  // Both layers are read raw so the merge plan can inspect them before any typed read, which is
  // the order this helper reproduces.
  toml::Value base = layer(base_text);
  toml::Value project = layer(project_text);
  // The plan must be taken before merge_toml_layers, because the project layer is moved into that
  // call and cannot be inspected afterwards.
  const LayerMerge plan = plan_layer_merge(base, project);
  merge_toml_layers(base, std::move(project), plan.appends());
  auto config = testing::config_from_value(base);
  EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().display());
  if (!config) return Config{};
  // Marking happens after the typed read. It uses the plan to decide which of the resulting
  // servers came from the project layer.
  mark_project_servers(config->mcp_servers, plan);
  return std::move(*config);
}

// Names are collected in order, so the comparisons check which entries were kept and also their
// sequence.
std::vector<std::string> tuned_models(const Config& config) {
  std::vector<std::string> models;
  for (const ModelTuning& entry : config.model_tuning) models.push_back(entry.model);
  return models;
}

// Each case lists the model names left after layering, in order. With no merge word anywhere the
// project's array replaces the base's. A plain string "append" in the base applies when the
// project has no merge word the plan recognises, so the project's table form `{ replace = {} }`
// leaves the base's append in force. The base's own table form `{ append = {} }` is not recognised
// by the plan. An empty project keeps the base array as it is.
TEST(Layering, ArrayModeFromTheRawLayers) {
  const char* two_base = "[[model_tuning]]\nmodel = \"a\"\n[[model_tuning]]\nmodel = \"b\"\n";
  struct ModeCase {
    std::string base;
    std::string project;
    std::vector<std::string> models;
  };
  const ModeCase cases[] = {
      {two_base, "[[model_tuning]]\nmodel = \"c\"\n", {"c"}},
      {two_base, "[merge]\narrays = \"append\"\n[[model_tuning]]\nmodel = \"c\"\n", {"a", "b", "c"}},
      {two_base, "[merge]\narrays = \"replace\"\n[[model_tuning]]\nmodel = \"c\"\n", {"c"}},
      // The base decides when the project says nothing it recognises.
      {std::string(two_base) + "[merge]\narrays = \"append\"\n", "[[model_tuning]]\nmodel = \"c\"\n",
       {"a", "b", "c"}},
      {std::string(two_base) + "[merge]\narrays = \"append\"\n",
       "[merge]\narrays = \"replace\"\n[[model_tuning]]\nmodel = \"c\"\n", {"c"}},
      {std::string(two_base) + "[merge]\narrays = \"append\"\n",
       "[merge]\narrays = { replace = {} }\n[[model_tuning]]\nmodel = \"c\"\n", {"a", "b", "c"}},
      // Only a plain "append" in the base counts.
      {std::string(two_base) + "[merge]\narrays = { append = {} }\n", "[[model_tuning]]\nmodel = \"c\"\n", {"c"}},
      {std::string(two_base) + "[merge]\narrays = \"append\"\n", "", {"a", "b"}},
  };
  for (const ModeCase& c : cases) {
    EXPECT_EQ(tuned_models(layered(c.base.c_str(), c.project.c_str())), c.models) << c.base << "---\n" << c.project;
  }
  // A project word that is no word ends in the typed read of the merged table.
  toml::Value base = layer("");
  toml::Value project = layer("[merge]\narrays = \"Append\"\n");
  // The plan treats the unknown word "Append" as replace. The error only surfaces later, when the
  // merged table is read with types, together with its key path.
  EXPECT_EQ(plan_layer_merge(base, project).arrays, ArrayMergeMode::replace);
  merge_toml_layers(base, std::move(project), false);
  EXPECT_EQ(testing::config_from_value(base).error().display(),
            "unknown variant `Append`, expected `replace` or `append`\nin `merge.arrays`\n");
}

TEST(Layering, ProjectServersAreMarked) {
  struct MarkCase {
    const char* base;
    const char* project;
    std::vector<std::string> names;
    std::vector<bool> marked;
  };
  // With append, the base server stays unmarked and the project's servers are marked. Without
  // append, only the project's servers remain, and all are marked. An empty project array under
  // append adds nothing and marks nothing.
  const char* one_base = "[[mcp_servers]]\nname = \"base\"\n";
  const char* two_project = "[[mcp_servers]]\nname = \"p1\"\n[[mcp_servers]]\nname = \"p2\"\n";
  const std::string two_project_appending = std::string("[merge]\narrays = \"append\"\n") + two_project;
  const MarkCase cases[] = {
      {one_base, two_project_appending.c_str(), {"base", "p1", "p2"}, {false, true, true}},
      {one_base, two_project, {"p1", "p2"}, {true, true}},
      {"[[mcp_servers]]\nname = \"b1\"\n[[mcp_servers]]\nname = \"b2\"\n", "[[mcp_servers]]\nname = \"p\"\n",
       {"p"}, {true}},
      // Without a server array in the project nothing is marked.
      {one_base, "", {"base"}, {false}},
      {one_base, "[agents]\nenabled = false\n", {"base"}, {false}},
      {"[merge]\narrays = \"append\"\n[[mcp_servers]]\nname = \"base\"\n", "mcp_servers = []\n", {"base"}, {false}},
      // The whole list stands in for a base value that was no array.
      {"mcp_servers = { name = \"x\" }\n", two_project_appending.c_str(), {"p1", "p2"}, {true, true}},
  };
  for (const MarkCase& c : cases) {
    const Config config = layered(c.base, c.project);
    std::vector<std::string> names;
    std::vector<bool> marked;
    // Names and project flags are gathered in parallel, so each flag is checked against the server
    // at the same position.
    for (const McpServerEntry& server : config.mcp_servers) {
      names.push_back(server.name);
      marked.push_back(server.project_defined);
    }
    EXPECT_EQ(names, c.names) << c.base << "---\n" << c.project;
    EXPECT_EQ(marked, c.marked) << c.base << "---\n" << c.project;
  }
}

TEST(Layering, MergeOfTables) {
  // The two layers cover every kind of table merge: a key kept only below, a table replaced by a
  // string, a key added only above, and nested tables two levels deep.
  toml::Value lower = layer(
      "default_tier_order = [\"FAST\"]\nkept = 1\nreplaced = { a = 1 }\n"
      "[context]\nlow_budget_pct = 1\nmanager = \"progressive\"\n[context.semantic]\ntop_k = 1\n");
  toml::Value upper = layer(
      "default_tier_order = [\"REVIEW\"]\nreplaced = \"string\"\nadded = [1]\n"
      "[context]\nlow_budget_pct = 2\n[context.semantic]\nembedding_model = \"e\"\n");
  // The lower layer is copied before either merge, so the same input is merged once with append
  // off and once with it on.
  toml::Value appended = lower;
  merge_toml_layers(lower, upper, false);
  merge_toml_layers(appended, upper, true);
  const toml::Value expected_context = layer(
      "low_budget_pct = 2\nmanager = \"progressive\"\n[semantic]\ntop_k = 1\nembedding_model = \"e\"\n");
  // Both modes give the same table result: merging is recursive and key by key, so `manager` and
  // `top_k` survive while `low_budget_pct` and `embedding_model` come from above.
  for (const toml::Value* merged : {&lower, &appended}) {
    const toml::TableView table = merged->as_table();
    EXPECT_EQ(table.at("kept"), toml::Value(1));
    EXPECT_EQ(table.at("replaced"), toml::Value("string"));
    EXPECT_EQ(table.at("added"), toml::Value(toml::Array{toml::Value(1)}));
    EXPECT_EQ(table.at("context"), expected_context);
  }
  // Top-level arrays are the only place the modes differ: without append the upper array replaces
  // the lower, and with append the lower elements come first, then the upper.
  EXPECT_EQ(lower.as_table().at("default_tier_order"), toml::Value(toml::Array{toml::Value("REVIEW")}));
  EXPECT_EQ(appended.as_table().at("default_tier_order"),
            toml::Value(toml::Array{toml::Value("FAST"), toml::Value("REVIEW")}));

  // Values of different kinds: the upper one stands, arrays included.
  toml::Value table_under_array = layer("x = { a = 1 }\n");
  merge_toml_layers(table_under_array, layer("x = [1]\n"), true);
  EXPECT_EQ(table_under_array, layer("x = [1]\n"));
  toml::Value array_under_table = layer("x = [1]\n");
  merge_toml_layers(array_under_table, layer("x = { a = 1 }\n"), true);
  EXPECT_EQ(array_under_table, layer("x = { a = 1 }\n"));
  // Arrays inside array elements are never merged element by element.
  toml::Value nested = layer("[[x]]\ny = [1]\n");
  // The top-level array x is concatenated, while each element's own array y is left as it was.
  merge_toml_layers(nested, layer("[[x]]\ny = [2]\n"), true);
  EXPECT_EQ(nested, layer("[[x]]\ny = [1]\n[[x]]\ny = [2]\n"));
}

}  // namespace
}  // namespace vorn::core::config
