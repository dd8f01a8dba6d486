// Provider entries and tier lists on both paths: required keys in declaration
// order, the positional form with its missing and surplus elements, words.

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
using testing::config_on_table_path;

// Checks how provider entries read on the document path and the table path, and how they are
// written back. The table of cases goes through check_cases, which compares the message line, or
// "ok", that each path gives. The later blocks compare whole configurations that both paths must
// read alike. WriteBack writes a configuration with config_to_toml_table and reads it back through
// config_from_value. An entry reads either from a table of keys or from a five-element array in
// the order name, command, model, env_pass, tiers.
TEST(ProviderEntries, Reading) {
  const char* tier_words = "one of `FAST`, `STANDARD`, `COMPLEX`, `REVIEW`";
  // Tier words are matched exactly, so the lower-case `fast` is refused and the message lists the
  // four accepted words.
  const std::string lower_tier = std::string("unknown variant `fast`, expected ") + tier_words;
  // The missing-field rows report the first absent required key in the order name, command, tiers.
  // No keys reports `name`; `name` and `command` report `tiers`; `tiers` alone reports `name`;
  // `name` and `tiers` report `command`. In the positional rows the number is a position, not a
  // count: three elements report 4, two report 2 and none report 0. The six-element row has a
  // third field because only the table path refuses the surplus element.
  const Case cases[] = {
      {"providers = []\n", "ok"},
      {"[[providers]]\n", "missing field `name`"},
      {"[[providers]]\nname = \"p\"\ncommand = \"run\"\n", "missing field `tiers`"},
      {"[[providers]]\ntiers = []\n", "missing field `name`"},
      {"[[providers]]\nname = \"p\"\ntiers = []\n", "missing field `command`"},
      {"[[providers]]\nname = \"p\"\ncommand = \"run\"\ntiers = [\"fast\"]\n", lower_tier.c_str()},
      {"[[providers]]\nname = \"p\"\ncommand = \"run\"\ntiers = \"FAST\"\n",
       "invalid type: string \"FAST\", expected a sequence"},
      {"[[providers]]\nname = \"p\"\ncommand = [\"run\", \"x\"]\ntiers = []\n",
       "invalid type: sequence, expected a string"},
      {"[[providers]]\nname = \"p\"\ncommand = \"run\"\ntiers = []\nenv_pass = [1]\n",
       "invalid type: integer `1`, expected a string"},
      {"providers = { name = \"x\" }\n", "invalid type: map, expected a sequence"},
      {"providers = [\"x\"]\n", "invalid type: string \"x\", expected struct ProviderConfig"},
      // Positional: `model` may not be left out before `tiers`, which is
      // required; each missing element is reported by its position.
      {"providers = [[\"p\", \"run-p\", \"m\", [], [\"FAST\"]]]\n", "ok"},
      {"providers = [[\"p\", \"run-p\", \"m\"]]\n", "invalid length 4, expected struct ProviderConfig with 5 elements"},
      {"providers = [[\"p\", \"run-p\"]]\n", "invalid length 2, expected struct ProviderConfig with 5 elements"},
      {"providers = [[]]\n", "invalid length 0, expected struct ProviderConfig with 5 elements"},
      {"providers = [[\"p\", \"run-p\", \"m\", [], [], \"sixth\"]]\n", "ok",
       "invalid length 6, expected fewer elements in array"},
  };
  // Each row runs on both paths; a row without a third field expects the table path to give the
  // same verdict as the document path.
  check_cases(cases);

  // The table path's full rendering ends with a line naming the key path `providers`, which the
  // message-line check in the case table drops.
  EXPECT_EQ(config_on_table_path("[[providers]]\nname = \"p\"\ntiers = []\n").error(),
            "missing field `command`\nin `providers`\n");

  {
    // Two entries with the same name are both kept. A tier list keeps its order and its repeats,
    // and a tier may be written as a one-key table such as `{ FAST = {} }`. An empty command is
    // accepted, and the unknown key `timeout` is ignored.
    const Config config = config_on_both_paths("[[providers]]\nname = \"p\"\ncommand = \"run\"\ntiers = [\"REVIEW\", \"FAST\", \"FAST\"]\n"
                            "timeout = 5\n[[providers]]\nname = \"p\"\ncommand = \"\"\ntiers = [{ FAST = {} }]\n"
                            "model = \"m\"\nenv_pass = [\"B\", \"A\"]\n");
    // Fields are given in the order name, command, model, env_pass, tiers; an absent model stays
    // empty and an absent env_pass is an empty list.
    const std::vector<ProviderConfig> expected{
        {"p", "run", std::nullopt, {}, {Tier::review, Tier::fast, Tier::fast}},
        {"p", "", "m", {"B", "A"}, {Tier::fast}},
    };
    EXPECT_EQ(config.providers, expected);
  }
  {
    const Config config = config_on_both_paths("providers = [[\"p\", \"run-p\", \"m\", [], [\"FAST\"]]]\n");
    EXPECT_EQ(config.providers, (std::vector<ProviderConfig>{{"p", "run-p", "m", {}, {Tier::fast}}}));
  }
}

// The first entry has no model, so no `model` key is written for it. Its empty env_pass is still
// written as an empty array, and tiers are written as their upper-case words.
TEST(ProviderEntries, WriteBack) {
  Config config;
  config.providers = {{"p", "run", std::nullopt, {}, {Tier::standard}}, {"q", "go", "m", {"HOME"}, {}}};
  auto table = config_to_toml_table(config);
  ASSERT_TRUE(table.has_value());
  const toml::Array& written = table->at("providers").as_array();
  EXPECT_EQ(written.at(0), toml::Value(toml::Table{{"name", toml::Value("p")},
                                                   {"command", toml::Value("run")},
                                                   {"env_pass", toml::Value(toml::Array{})},
                                                   {"tiers", toml::Value(toml::Array{toml::Value("STANDARD")})}}));
  EXPECT_EQ(written.at(1).as_table().at("model"), toml::Value("m"));
  // Reading the written table back must give the same entries, in the same order.
  auto reread = testing::config_from_value(toml::Value(*table));
  ASSERT_TRUE(reread.has_value()) << reread.error().display();
  EXPECT_EQ(reread->providers, config.providers);
}

}  // namespace
}  // namespace vorn::core::config
