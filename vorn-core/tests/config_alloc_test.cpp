// Memory running out while layers are merged, a configuration is read from
// its table or written back into one: every failure point ends in
// std::bad_alloc, with what is left whole and every block freed once (the
// sanitizer build checks the frees and, at exit, the leaks).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/testing/alloc_sweep.hpp"
#include "platform/toml/tests/tree_dump.hpp"
#include "platform/toml/value_parser.hpp"
#include "vorn-core/src/config/layering.hpp"
#include "vorn-core/src/config/reader.hpp"

namespace vorn::core::config {
namespace {

// Chains of dotted keys and headers, lone arrays, long texts and arrays of
// tables, in both layers.
constexpr std::string_view kBase = R"(default_tier_order = ["FAST", "REVIEW"]
[[backends]]
name = "ollama"
endpoint = "http://127.0.0.1:11434"
model = "llama3.1:8b"
tiers = ["FAST"]
[context]
manager = "progressive"
[context.semantic]
top_k = 1
[[mcp_servers]]
name = "files"
command = "a command name longer than in place"
args = ["--root"]
)";

constexpr std::string_view kProject = R"(default_tier_order = ["COMPLEX"]
context.semantic.embedding_model = "an embedding model with a long name"
[merge]
arrays = "append"
[[mcp_servers]]
name = "search"
command = "another command longer than in place"
)";

toml::Value parsed(std::string_view text) {
  auto value = toml::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : toml::Value();
}

using toml::testing::dump;
using toml::testing::top_level_keys;
using vorn::testing::sweep_checked;

TEST(ConfigOutOfMemory, AMergeOfLayersThatFailsLeavesBothWhole) {
  const toml::Value base = parsed(kBase);
  const toml::Value project = parsed(kProject);
  struct Layers {
    toml::Value lower;
    toml::Value upper;
  };
  for (const bool append : {false, true}) {
    toml::Value merged = base;
    merge_toml_layers(merged, project, append);
    const std::string expected = dump(merged);
    sweep_checked(
        append ? "merge: layers, appending" : "merge: layers", [&] { return Layers{base, project}; },
        [&](Layers& layers) { merge_toml_layers(layers.lower, std::move(layers.upper), append); },
        [&](const Layers& layers, bool threw) {
          // Part merged when it failed, but whole: every value reads, and the
          // lower layer keeps every entry of its top level. (The upper one was
          // given up to the merge.)
          const std::string lower = dump(layers.lower);
          if (threw) {
            EXPECT_EQ(top_level_keys(layers.lower), top_level_keys(base));
          } else {
            EXPECT_EQ(lower, expected);
          }
        });
  }
}

TEST(ConfigOutOfMemory, ReadingAndWritingBackFailWhole) {
  toml::Value layers = parsed(kBase);
  merge_toml_layers(layers, parsed(kProject), true);
  // Read as a resolve reads it: under the budget of the layers' texts.
  const std::size_t text_size = kBase.size() + kProject.size();
  const auto config = config_from_toml_value(layers, text_size);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  const std::string held = dump(layers);
  // The read goes through const access only: the tree is as it was after.
  sweep_checked(
      "read: a configuration from its table", [] { return std::optional<Config>(); },
      [&](std::optional<Config>& out) {
        auto read = config_from_toml_value(layers, text_size);
        if (read) out = std::move(*read);
      },
      [&](const std::optional<Config>& out, bool threw) {
        EXPECT_EQ(dump(layers), held);
        if (!threw) {
          EXPECT_EQ(out, *config);
        }
      });
  auto written = config_to_toml_table(*config);
  ASSERT_TRUE(written.has_value());
  const std::string expected = dump(toml::Value(std::move(*written)));
  sweep_checked(
      "write: a configuration into a table", [] { return std::optional<toml::Value>(); },
      [&](std::optional<toml::Value>& out) {
        auto table = config_to_toml_table(*config);
        if (table) out = toml::Value(std::move(*table));
      },
      [&](const std::optional<toml::Value>& out, bool threw) {
        if (!threw) {
          ASSERT_TRUE(out.has_value());
          EXPECT_EQ(dump(*out), expected);
        }
      });
}

}  // namespace
}  // namespace vorn::core::config
