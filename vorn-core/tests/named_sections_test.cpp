// Modes and profiles, `[initiative]`, `[dgx]` and `[pricing]` on both paths:
// defaults key by key, the words, required keys and positional forms, maps in
// name order, and the write-back.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vorn-core/src/config/reader.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

using testing::Case;
using testing::check_cases;
using testing::config_on_table_path;
using testing::config_on_text_path;

// Collects the map's keys in its iteration order, so tests can assert the order in which names
// come back.
template <typename Map>
std::vector<std::string> names_of(const Map& map) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : map) names.push_back(name);
  return names;
}

// Reads modes and profiles from tables and positional arrays, checking each field's type and word
// and the defaults left behind.
TEST(ModesAndProfiles, ValuesAndTheirFailures) {
  const Case cases[] = {
      {"modes = [\"a\"]\n", "invalid type: sequence, expected a map"},
      {"modes.x = true\n", "invalid type: boolean `true`, expected struct ModeConfig"},
      {"[modes.review]\nskill = 1\n", "invalid type: integer `1`, expected a string"},
      {"[modes.review]\nother = [1]\n", "ok"},
      {"profiles.p = [[\"lint\"], [\"prefix\", \"off\"], [5]]\n", "ok"},
      {"[profiles.p]\nverify_gate = { surface_match = \"Prefix\" }\n",
       "unknown variant `Prefix`, expected `exact` or `prefix`"},
      {"[profiles.p]\nverify_gate = { tier = \"strict\" }\n",
       "unknown variant `strict`, expected one of `off`, `advisory`, `revert_once`, `revert_retry`"},
      {"[profiles.p]\nverify_gate = { tier = 1 }\n", "wanted string or table",
       "invalid type: unit variant, expected string only"},
      {"[profiles.p]\nverify_gate = [\"prefix\", \"off\", \"x\"]\n", "ok",
       "invalid length 3, expected fewer elements in array"},
      {"[profiles.p]\nverify_gate = 5\n", "invalid type: integer `5`, expected struct VerifyGateKnobs"},
      {"[profiles.p]\nretry = { max_retries = -1 }\n", "invalid value: integer `-1`, expected u32"},
      {"[profiles.p]\nretry = { max_retries = 4294967296 }\n", "invalid value: integer `4294967296`, expected u32"},
      {"[profiles.p]\nretry = \"twice\"\n", "invalid type: string \"twice\", expected struct RetryKnobs"},
      {"[profiles.p]\ntechniques = \"lint\"\n", "invalid type: string \"lint\", expected a sequence"},
      {"[profiles.p]\ntechniques = [\"lint\", 1]\n", "invalid type: integer `1`, expected a string"},
      {"profiles.p = 5\n", "invalid type: integer `5`, expected struct ProfileConfig"},
  };
  // Word values are case-sensitive: Prefix is rejected. An integer tier yields a different message
  // on each path. A three-element gate passes on the text path but is too long on the table path.
  check_cases(cases);

  // The modes are written b, a, B. The profiles cover an empty gate table, a retry table holding
  // only the unknown key backoff, and a tier given as a table.
  auto read = config_on_table_path(
      "[modes.b]\nskill = \"\"\n[modes.a]\npreset = \"ro\"\n[modes.B]\n"
      "[profiles.empty]\n[profiles.gated]\nverify_gate = {}\nretry = { backoff = 5 }\n"
      "[profiles.tiered]\nverify_gate = { tier = { advisory = {} } }\nretry = { max_retries = 0 }\n"
      "techniques = [\"lint\", \"lint\"]\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  // Byte order puts the uppercase B before a and b.
  EXPECT_EQ(names_of(read->modes), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(read->modes.at("a"), (ModeConfig{std::nullopt, "ro", std::nullopt}));
  EXPECT_EQ(read->modes.at("b"), (ModeConfig{"", std::nullopt, std::nullopt}));
  EXPECT_EQ(read->modes.at("B"), ModeConfig{});
  EXPECT_EQ(read->profiles.at("empty"), ProfileConfig{});
  EXPECT_EQ(read->profiles.at("gated"),
            (ProfileConfig{{}, VerifyGateKnobs{SurfaceMatch::exact, VerifyGateTier::revert_retry}, RetryKnobs{2}}));
  // A tier written as a one-key table reads the same as its word, and the duplicate techniques are
  // both kept.
  EXPECT_EQ(read->profiles.at("tiered"),
            (ProfileConfig{{"lint", "lint"}, VerifyGateKnobs{SurfaceMatch::exact, VerifyGateTier::advisory},
                           RetryKnobs{0}}));

  // Positionally, a profile is [techniques, [surface_match, tier], [max_retries]]. Profile q shows
  // the text path ignoring the surplus gate element x.
  auto positional = config_on_text_path(
      "profiles.p = [[\"lint\"], [\"prefix\", \"off\"], [5]]\nprofiles.q = [[], [\"prefix\", \"off\", \"x\"]]\n");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  const ProfileConfig expected{{"lint"}, VerifyGateKnobs{SurfaceMatch::prefix, VerifyGateTier::off}, RetryKnobs{5}};
  EXPECT_EQ(positional->profiles.at("p"), expected);
  EXPECT_EQ(positional->profiles.at("q").verify_gate, expected.verify_gate);
  // Empty [modes] and [profiles] headers read as empty maps.
  EXPECT_TRUE(config_on_text_path("[modes]\n[profiles]\n")->modes.empty());
}

TEST(ModesAndProfiles, WriteBack) {
  Config config;
  config.modes["m"] = ModeConfig{};
  config.modes["n"] = ModeConfig{"s", std::nullopt, "f"};
  config.profiles["p"] = ProfileConfig{{}, VerifyGateKnobs{}, std::nullopt};
  config.profiles["q"] = ProfileConfig{{"lint"}, std::nullopt, RetryKnobs{}};
  auto written = config_to_toml_table(config);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  // Mode m has nothing set and is written as an empty table. Mode n writes only its two set fields
  // and omits the unset preset.
  EXPECT_EQ(written->at("modes"),
            toml::Value(toml::Table{{"m", toml::Value(toml::Table{})},
                                    {"n", toml::Value(toml::Table{{"skill", toml::Value("s")},
                                                                  {"framing", toml::Value("f")}})}}));
  // Empty techniques are left out; a gate is written with both words.
  EXPECT_EQ(written->at("profiles").as_table().at("p"),
            toml::Value(toml::Table{{"verify_gate", toml::Value(toml::Table{{"surface_match", toml::Value("exact")},
                                                                            {"tier", toml::Value("revert_retry")}})}}));
  // Default retry knobs are written out in full, with max_retries as 2.
  EXPECT_EQ(written->at("profiles").as_table().at("q").as_table().at("retry"),
            toml::Value(toml::Table{{"max_retries", toml::Value(2)}}));
  // The written table must read back to the same config, including the profile whose retry is
  // unset.
  testing::expect_reads_back(*written, config);
}

// Level words are lowercase, and a level given as a table must hold a table. Unknown keys at every
// depth are skipped. rounds counts as usize, so negative and fractional values fail.
TEST(Initiative, ValuesAndTheirFailures) {
  const Case cases[] = {
      {"[initiative]\ndefault = \"Eager\"\n",
       "unknown variant `Eager`, expected one of `patient`, `measured`, `decisive`, `eager`"},
      {"[initiative]\ndefault = { decisive = 1 }\n", "expected table, found integer"},
      {"[initiative]\ndefault = 2\n", "wanted string or table", "invalid type: unit variant, expected string only"},
      {"[initiative]\nfamilies = 5\n", "invalid type: integer `5`, expected a map"},
      {"[initiative]\nfamilies = { docs = \"Eager\" }\n",
       "unknown variant `Eager`, expected one of `patient`, `measured`, `decisive`, `eager`"},
      {"[initiative]\nmode = \"x\"\nrounds = { relaxed = 1 }\nno_progress = { later = 1 }\n", "ok"},
      {"[initiative.rounds]\npatient = -1\n", "invalid value: integer `-1`, expected usize"},
      {"[initiative.rounds]\npatient = 2.5\n", "invalid type: floating point `2.5`, expected usize"},
      {"[initiative]\nrounds = [1, 2, 3, 4, 5]\n", "ok", "invalid length 5, expected fewer elements in array"},
      {"[initiative]\nno_progress = \"soon\"\n", "invalid type: string \"soon\", expected struct NoProgressRounds"},
      {"[initiative]\nrounds = true\n", "invalid type: boolean `true`, expected struct InitiativeRounds"},
      {"initiative = 5\n", "invalid type: integer `5`, expected struct InitiativeConfig"},
      {"initiative = [\"eager\", {}, {}, {}, 1]\n", "ok", "invalid length 5, expected fewer elements in array"},
      {"initiative = 1979-05-27\n", "ok", "invalid type: string \"1979-05-27\", expected struct InitiativeConfig"},
  };
  // The date-time value passes on the text path but arrives as a string on the table path, which
  // rejects it as a section.
  check_cases(cases);

  // An empty section and an empty positional array both give the defaults, on both paths: rounds
  // 12, 3, 2, 1 and no-progress 8, 12.
  for (const char* text : {"[initiative]\n", "initiative = []\n"}) {
    for (const auto& config : {config_on_text_path(text), config_on_table_path(text)}) {
      ASSERT_TRUE(config.has_value()) << config.error();
      EXPECT_EQ(config->initiative->rounds, (InitiativeRounds{12, 3, 2, 1}));
      EXPECT_EQ(config->initiative->no_progress, (NoProgressRounds{8, 12}));
      EXPECT_EQ(config->initiative, InitiativeConfig{});
    }
  }
  // With no section at all, initiative stays unset, which differs from an empty section.
  EXPECT_FALSE(config_on_text_path("")->initiative.has_value());

  // Setting eager = 4 changes only the fourth round count, so the rounds run patient, measured,
  // decisive, eager. steer_after is the first no-progress field. A family level may be a word or a
  // table.
  auto read = config_on_table_path(
      "[initiative]\ndefault = { decisive = {} }\nrounds = { eager = 4 }\nno_progress = { steer_after = 20 }\n"
      "families = { tests = \"patient\", docs = { eager = [] } }\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->initiative->default_level, InitiativeLevel::decisive);
  EXPECT_EQ(read->initiative->rounds, (InitiativeRounds{12, 3, 2, 4}));
  EXPECT_EQ(read->initiative->no_progress, (NoProgressRounds{20, 12}));
  EXPECT_EQ(names_of(read->initiative->families), (std::vector<std::string>{"docs", "tests"}));
  EXPECT_EQ(read->initiative->families.at("docs"), InitiativeLevel::eager);

  // Positionally, initiative is [default, families, rounds, no_progress]. [5] sets only the
  // patient count, and [20, 10] sets both no-progress fields.
  auto positional = config_on_text_path("initiative = [\"eager\", {}, [5], [20, 10]]\n");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->initiative->default_level, InitiativeLevel::eager);
  EXPECT_EQ(positional->initiative->rounds, (InitiativeRounds{5, 3, 2, 1}));
  EXPECT_EQ(positional->initiative->no_progress, (NoProgressRounds{20, 10}));
  // On the text path a five-element rounds array reads its first four values and ignores the
  // fifth.
  EXPECT_EQ(config_on_text_path("[initiative]\nrounds = [1, 2, 3, 4, 5]\n")->initiative->rounds,
            (InitiativeRounds{1, 2, 3, 4}));

  // The family map is written even when empty.
  Config config;
  config.initiative = InitiativeConfig{};
  auto written = config_to_toml_table(config);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  const toml::Table& initiative = written->at("initiative").as_table();
  // A default-constructed initiative writes no default key.
  EXPECT_EQ(initiative.find("default"), initiative.end());
  EXPECT_EQ(initiative.at("families"), toml::Value(toml::Table{}));
  // The initiative read above is written and read back to check that levels, rounds and families
  // round-trip.
  config.initiative = read->initiative;
  written = config_to_toml_table(config);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  testing::expect_reads_back(*written, config);
}

// Endpoint words are lowercase. A formation needs both name and model, and positionally has 3
// fields. Node addresses must be strings. Unknown keys such as region, port and note are skipped.
TEST(Dgx, ValuesAndTheirFailures) {
  const Case cases[] = {
      {"[dgx]\nactive_endpoint = \"vllm\"\n", "ok"},
      {"[dgx]\nactive_endpoint = \"VLLM\"\n",
       "unknown variant `VLLM`, expected one of `ollama`, `ollama_lb`, `in_cluster`, `vllm`"},
      {"[[dgx.formations]]\nname = \"f\"\nendpoint = \"vllm\"\n", "missing field `model`"},
      {"[[dgx.formations]]\nmodel = \"m\"\n", "missing field `name`"},
      {"[dgx]\nformations = [[\"f1\"]]\n", "invalid length 1, expected struct DgxFormation with 3 elements"},
      {"[dgx]\nformations = [[]]\n", "invalid length 0, expected struct DgxFormation with 3 elements"},
      {"[dgx]\nformations = [[\"f\", \"m\", \"ollama\", \"x\"]]\n", "ok",
       "invalid length 4, expected fewer elements in array"},
      {"[dgx]\nformations = [5]\n", "invalid type: integer `5`, expected struct DgxFormation"},
      {"[[dgx.nodes]]\nvllm = 8000\n", "invalid type: integer `8000`, expected a string"},
      {"[dgx]\nnodes = \"x\"\n", "invalid type: string \"x\", expected a sequence"},
      {"[dgx]\nnodes = [true]\n", "invalid type: boolean `true`, expected struct DgxNode"},
      {"dgx = 5\n", "invalid type: integer `5`, expected struct DgxConfig"},
      {"dgx = [\"n\", \"vllm\", \"m\", [], [], \"surplus\"]\n", "ok",
       "invalid length 6, expected fewer elements in array"},
      {"[dgx]\nregion = \"a\"\n[[dgx.nodes]]\nport = 1\n[[dgx.formations]]\nname = \"f\"\nmodel = \"m\"\nnote = 1\n",
       "ok"},
  };
  check_cases(cases);

  auto empty = config_on_text_path("[dgx]\n");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  // An empty [dgx] reads as the default config, whose endpoint is ollama.
  EXPECT_EQ(empty->dgx, DgxConfig{});
  EXPECT_EQ(empty->dgx->active_endpoint, DgxEndpoint::ollama);
  // With no dgx section at all, the optional stays unset.
  EXPECT_FALSE(config_on_text_path("")->dgx.has_value());

  // Formations mix a two-element array with a table and share the name f1, and both are kept in
  // order. The positional one, given no endpoint, takes ollama.
  auto read = config_on_table_path(
      "[dgx]\nactive_node = \"a\"\nformations = [[\"f1\", \"m1\"], { name = \"f1\", model = \"m2\", endpoint = "
      "\"in_cluster\" }]\n[[dgx.nodes]]\nssh_host = \"h\"\n[[dgx.nodes]]\nname = \"b\"\nollama_lb = \"http://lb\"\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  DgxNode ssh_only;
  ssh_only.ssh_host = "h";
  DgxNode balanced;
  balanced.name = "b";
  balanced.ollama_lb = "http://lb";
  EXPECT_EQ(read->dgx->nodes, (std::vector<DgxNode>{ssh_only, balanced}));
  EXPECT_EQ(read->dgx->formations, (std::vector<DgxFormation>{{"f1", "m1", DgxEndpoint::ollama},
                                                               {"f1", "m2", DgxEndpoint::in_cluster}}));
  EXPECT_EQ(read->dgx->active_node, std::optional<std::string>("a"));

  // A positional node fills name and then ollama, leaving vllm unset.
  auto positional = config_on_text_path("[dgx]\nnodes = [[\"n\", \"http://o\"]]\n");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->dgx->nodes.at(0).name, "n");
  EXPECT_EQ(positional->dgx->nodes.at(0).ollama, std::optional<std::string>("http://o"));
  EXPECT_FALSE(positional->dgx->nodes.at(0).vllm.has_value());
}

TEST(Dgx, ANodeFileIsReadWhole) {
  // A drop-in file holds one node at its top level; its keys are a node's.
  auto document = testing::parse("ssh_user = \"ops\"\nssh_host = \"dgx-1\"\nnote = 1\n");
  auto node = engine::read_text<DgxNode>(document.root());
  ASSERT_TRUE(node.has_value()) << node.error().message();
  DgxNode expected;
  expected.ssh_host = "dgx-1";
  expected.ssh_user = "ops";
  EXPECT_EQ(*node, expected);
  // A failed node read reports the key path, here just vllm, separately from the message.
  auto wrong = engine::read_text<DgxNode>(testing::parse("vllm = 8000\n").root());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "invalid type: integer `8000`, expected a string");
  EXPECT_EQ(wrong.error().keys(), std::vector<std::string>{"vllm"});
}

TEST(Dgx, WriteBack) {
  Config config;
  config.dgx = DgxConfig{};
  // This node sets the name, the vllm address and the ssh user; the written table below should
  // hold only those three keys.
  config.dgx->nodes.push_back(DgxNode{"n", std::nullopt, std::nullopt, std::nullopt, "http://v", std::nullopt, "u"});
  config.dgx->formations.push_back(DgxFormation{"f", "m", DgxEndpoint::ollama_lb});
  auto written = config_to_toml_table(config);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  const toml::Table& dgx = written->at("dgx").as_table();
  // The default endpoint is written out as its word even though it was never set.
  EXPECT_EQ(dgx.at("active_endpoint"), toml::Value("ollama"));
  EXPECT_EQ(dgx.at("nodes"), toml::Value(toml::Array{toml::Value(toml::Table{
                                 {"name", toml::Value("n")}, {"vllm", toml::Value("http://v")},
                                 {"ssh_user", toml::Value("u")}})}));
  EXPECT_EQ(dgx.at("formations"), toml::Value(toml::Array{toml::Value(toml::Table{
                                      {"name", toml::Value("f")}, {"model", toml::Value("m")},
                                      {"endpoint", toml::Value("ollama_lb")}})}));
  testing::expect_reads_back(*written, config);
}

// Both rates are required, must be numbers, and may be negative or nan. The quoted key keeps its
// dot as part of one name. Positionally, a rate has exactly two fields, and surplus is accepted
// only on the text path.
TEST(Pricing, ValuesAndTheirFailures) {
  const Case cases[] = {
      {"[pricing]\ncurrency = \"eur\"\n", "ok"},
      {"[pricing.overrides]\nm = { input_usd_per_1k = 0.5 }\n", "missing field `output_usd_per_1k`"},
      {"[pricing.overrides]\nm = { note = \"x\" }\n", "missing field `input_usd_per_1k`"},
      {"[pricing.overrides]\nm = { input_usd_per_1k = \"0.5\", output_usd_per_1k = 1 }\n",
       "invalid type: string \"0.5\", expected f64"},
      {"[pricing.overrides]\nm = { input_usd_per_1k = -1, output_usd_per_1k = nan }\n", "ok"},
      // A bare dotted name nests a table, which holds no rate.
      {"[pricing.overrides]\nmodel.large = { input_usd_per_1k = 0, output_usd_per_1k = 0 }\n",
       "missing field `input_usd_per_1k`"},
      {"[pricing.overrides]\n\"model.large\" = { input_usd_per_1k = 0, output_usd_per_1k = 0 }\n", "ok"},
      {"[pricing.overrides]\nm = [0.5]\n", "invalid length 1, expected struct ModelRate with 2 elements"},
      {"[pricing.overrides]\nm = []\n", "invalid length 0, expected struct ModelRate with 2 elements"},
      {"[pricing.overrides]\nm = [0.5, 1.5, 2.0]\n", "ok", "invalid length 3, expected fewer elements in array"},
      {"[pricing.overrides]\nm = \"cheap\"\n", "invalid type: string \"cheap\", expected struct ModelRate"},
      {"[pricing]\noverrides = 5\n", "invalid type: integer `5`, expected a map"},
      {"[pricing]\noverrides = []\n", "invalid type: sequence, expected a map"},
      {"pricing = 5\n", "invalid type: integer `5`, expected struct PricingConfig"},
      {"pricing = 1979-05-27\n", "ok", "invalid type: string \"1979-05-27\", expected struct PricingConfig"},
      {"pricing = [{}, \"surplus\"]\n", "ok", "invalid length 2, expected fewer elements in array"},
  };
  check_cases(cases);

  // Both an empty header and a date-time value give a present pricing section with no overrides on
  // the text path.
  for (const char* text : {"[pricing]\n", "pricing = 1979-05-27\n"}) {
    auto empty = config_on_text_path(text);
    ASSERT_TRUE(empty.has_value()) << empty.error();
    ASSERT_TRUE(empty->pricing.has_value());
    EXPECT_TRUE(empty->pricing->overrides.empty());
  }
  EXPECT_FALSE(config_on_text_path("")->pricing.has_value());

  // Names come back in byte order: c, model-a, model.b. The quoted dotted name, the positional
  // pair and the nan rate are all kept.
  auto read = config_on_table_path(
      "[pricing.overrides]\n\"model-a\" = { input_usd_per_1k = 1, output_usd_per_1k = 2 }\n"
      "\"model.b\" = [0.5, 1.5]\nc = { input_usd_per_1k = 0, output_usd_per_1k = nan, note = \"x\" }\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  const auto& overrides = read->pricing->overrides;
  EXPECT_EQ(names_of(overrides), (std::vector<std::string>{"c", "model-a", "model.b"}));
  // The integer rates 1 and 2 read as doubles 1.0 and 2.0.
  EXPECT_EQ(overrides.at("model-a"), (ModelRate{1.0, 2.0}));
  EXPECT_EQ(overrides.at("model.b"), (ModelRate{0.5, 1.5}));
  // nan never equals itself, so this rate is checked with isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(overrides.at("c").output_usd_per_1k));

  Config config;
  // The integer -1 is stored as a double, so it is written as the float -1.0.
  config.pricing = PricingConfig{{{"m", ModelRate{0.25, -1}}}};
  auto written = config_to_toml_table(config);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(written->at("pricing"),
            toml::Value(toml::Table{{"overrides", toml::Value(toml::Table{
                                                      {"m", toml::Value(toml::Table{
                                                                {"input_usd_per_1k", toml::Value(0.25)},
                                                                {"output_usd_per_1k", toml::Value(-1.0)}})}})}}));
  // Reading the written pricing table back must give the same config.
  testing::expect_reads_back(*written, config);
}

}  // namespace
}  // namespace vorn::core::config
