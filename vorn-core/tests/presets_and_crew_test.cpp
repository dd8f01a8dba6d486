// Permission presets, the crew clamp and crew budgets on both paths: the
// untagged scope of a preset, the required keys and word forms of a clamp,
// the open clamp of a `[crew]` without one, and the write-back.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "vorn-core/src/config/reader.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

using testing::Case;
using testing::check_cases;
using testing::config_on_table_path;
using testing::config_on_text_path;
using testing::message_of;
using testing::read_on_table_path;
using testing::read_on_text_path;
using testing::verdict;

// Each row pairs a text with its expected verdict; a third string records a verdict that differs
// between the readings, as for the six-element positional array, which one accepts and the other
// rejects for its length.
TEST(PermissionPresets, ValuesAndTheirFailures) {
  const Case cases[] = {
      {"[permission_presets.p]\nfs_read = \"all\"\n", "ok"},
      {"[permission_presets.p]\nfs_read = \"none\"\n", "ok"},
      {"[permission_presets.p]\nfs_read = []\n", "ok"},
      {"[permission_presets.p]\nfs_read = [\"src\", \"docs\"]\n", "ok"},
      {"[permission_presets.p]\nfs_read = \"ALL\"\n", "data did not match any variant of untagged enum ScopeSpec"},
      {"[permission_presets.p]\nfs_read = 1\n", "data did not match any variant of untagged enum ScopeSpec"},
      {"[permission_presets.p]\nfs_read = [\"src\", 2]\n",
       "data did not match any variant of untagged enum ScopeSpec"},
      {"[permission_presets.p]\nfs_read = { all = {} }\n",
       "data did not match any variant of untagged enum ScopeSpec"},
      {"[permission_presets.p]\nmax_calls = 0\n", "ok"},
      {"[permission_presets.p]\nmax_calls = -1\n", "invalid value: integer `-1`, expected u64"},
      {"[permission_presets.p]\nmax_calls = \"unlimited\"\n", "invalid type: string \"unlimited\", expected u64"},
      {"[permission_presets.p]\nreadonly = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"[permission_presets.p]\nexec_allow = \"make\"\n", "invalid type: string \"make\", expected a sequence"},
      // A preset has no write scope: such keys are skipped like any other.
      {"[permission_presets.p]\nnote = 1\nfs_write = [\"x\"]\n", "ok"},
      {"permission_presets = [\"a\"]\n", "invalid type: sequence, expected a map"},
      {"permission_presets.x = 5\n", "invalid type: integer `5`, expected struct NamedPermissionPreset"},
      {"permission_presets.x = [\"all\", true, [], [], 1, \"sixth\"]\n", "ok",
       "invalid length 6, expected fewer elements in array"},
      {"[permission_presets.p]\nmax_calls = 18446744073709551615\n", "ok", "u64 value was too large"},
  };
  check_cases(cases);

  // Names are given out of order and one differs only by case, to show the order the presets come
  // back in.
  auto read = config_on_text_path(
      "[permission_presets.b]\nreadonly = true\n[permission_presets.a]\nfs_read = \"none\"\n"
      "deny = [\"rm\", \"rm\", \"\"]\n[permission_presets.B]\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  std::vector<std::string> names;
  for (const auto& [name, preset] : read->permission_presets) names.push_back(name);
  // Names come back in byte order, so uppercase "B" (0x42) sorts before "a" (0x61) and "b".
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
  // An empty section yields a preset with every field at its default.
  EXPECT_EQ(read->permission_presets.at("B"), NamedPermissionPreset{});
  // `deny` keeps duplicates and the empty string exactly as written, in order.
  EXPECT_EQ(read->permission_presets.at("a"),
            (NamedPermissionPreset{ScopeKeyword::none, false, {}, {"rm", "rm", ""}, std::nullopt}));
  EXPECT_EQ(read->permission_presets.at("b"), (NamedPermissionPreset{std::nullopt, true, {}, {}, std::nullopt}));

  // A positional array fills the fields in declaration order: the first element is the read scope,
  // the second the readonly flag.
  auto positional = config_on_table_path("permission_presets.x = [\"all\", true]\n");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->permission_presets.at("x"),
            (NamedPermissionPreset{ScopeKeyword::all, true, {}, {}, std::nullopt}));
  EXPECT_TRUE(config_on_table_path("[permission_presets]\n")->permission_presets.empty());
  // The largest u64 is accepted on the text path, although the row above shows the table path
  // rejects it.
  EXPECT_EQ(config_on_text_path("[permission_presets.p]\nmax_calls = 18446744073709551615\n")
                ->permission_presets.at("p")
                .max_calls,
            std::numeric_limits<std::uint64_t>::max());
}

TEST(PermissionPresets, WriteBack) {
  Config config;
  // An all-default preset, to show which fields are written when nothing is set.
  config.permission_presets["p"] = NamedPermissionPreset{};
  // A preset with every kind of field set: a read scope list, the flag, one allowed command, an
  // empty deny list and a call limit of 20.
  config.permission_presets["q"] =
      NamedPermissionPreset{std::vector<std::string>{"src"}, true, {"make"}, {}, std::uint64_t{20}};
  auto written = config_to_toml_table(config);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  const toml::Table& presets = written->at("permission_presets").as_table();
  // An unset scope and count are left out; the flag and the lists never.
  EXPECT_EQ(presets.at("p"), toml::Value(toml::Table{{"readonly", toml::Value(false)},
                                                     {"exec_allow", toml::Value(toml::Array{})},
                                                     {"deny", toml::Value(toml::Array{})}}));
  EXPECT_EQ(presets.at("q").as_table().at("fs_read"), toml::Value(toml::Array{toml::Value("src")}));
  EXPECT_EQ(presets.at("q").as_table().at("max_calls"), toml::Value(20));
  // Reading the written table again must give back the same config.
  testing::expect_reads_back(*written, config);
}

TEST(CrewPolicy, TheClamp) {
  // As a table the clamp needs every field; as an array it needs six elements, a shorter one is
  // rejected and a longer one differs between the readings.
  const Case cases[] = {
      {"[crew.clamp]\nfs_read = \"all\"\n", "missing field `fs_write`"},
      {"[crew.clamp]\n", "missing field `fs_read`"},
      {"[crew.clamp]\nfs_read = \"all\"\nfs_write = \"all\"\nexec = \"all\"\nvalid_for_generation = \"all\"\n",
       "missing field `net`"},
      {"[crew]\nclamp = [\"all\", \"all\", \"all\", \"all\", \"unlimited\"]\n",
       "invalid length 5, expected struct Caveats with 6 elements"},
      {"[crew]\nclamp = [\"all\", \"all\", \"all\", \"all\", \"unlimited\", \"all\", \"x\"]\n", "ok",
       "invalid length 7, expected fewer elements in array"},
      {"[crew.clamp]\nfs_read = \"only\"\n", "invalid type: unit variant, expected newtype variant"},
      {"[crew.clamp]\nfs_read = \"none\"\n", "unknown variant `none`, expected `all` or `only`"},
      {"[crew.clamp]\nmax_calls = 5\n", "wanted string or table", "invalid type: unit variant, expected string only"},
      {"[crew.clamp]\nmax_calls = \"Unlimited\"\n", "unknown variant `Unlimited`, expected `unlimited` or `at_most`"},
      {"[crew.clamp]\nmax_calls = { at_most = -1 }\n", "invalid value: integer `-1`, expected u64"},
      {"[crew.clamp]\nnet = { all = 1 }\n", "expected table, found integer"},
      {"[crew.clamp]\nnet = { only = \"x\" }\n", "invalid type: string \"x\", expected a sequence"},
      {"[crew.clamp]\nnet = { all = {}, only = [] }\n", "wanted exactly 1 element, more than 1 element"},
      {"[crew.clamp]\nvalid_for_generation = { only = [\"1\"] }\n",
       "invalid type: string \"1\", expected u64"},
      {"crew = 5\n", "invalid type: integer `5`, expected struct CrewPolicyConfig"},
      {"[crew]\nclamp = 5\n", "invalid type: integer `5`, expected struct Caveats"},
      {"crew = [[\"all\", \"all\", \"all\", \"all\", \"unlimited\", \"all\"], \"surplus\"]\n", "ok",
       "invalid length 2, expected fewer elements in array"},
      {"[crew]\nother = 1\n", "ok"},
  };
  check_cases(cases);

  // Without a clamp, and for an empty array, the clamp is the open one.
  for (const char* text : {"[crew]\n", "crew = []\n"}) {
    // Both readings must agree that a missing or empty clamp is the fully open one.
    for (const auto& config : {config_on_text_path(text), config_on_table_path(text)}) {
      ASSERT_TRUE(config.has_value()) << config.error();
      const Caveats& clamp = config->crew->clamp;
      EXPECT_EQ(clamp.fs_read, CaveatScope(ScopeAll{}));
      EXPECT_EQ(clamp.exec, CaveatScope(ScopeAll{}));
      EXPECT_EQ(clamp.max_calls, MaxCalls(CallsUnlimited{}));
      EXPECT_EQ(clamp.valid_for_generation, GenerationScope(ScopeAll{}));
      EXPECT_EQ(clamp, Caveats{});
    }
  }
  // With no `[crew]` at all there is no crew policy, rather than an open one.
  EXPECT_FALSE(config_on_text_path("")->crew.has_value());

  // Duplicates in a list collapse and the generations come back sorted, so ["out", "out"] becomes
  // {"out"} and [2, 1, 2] becomes {1, 2}; `net = { all = [] }` reads as all, and the unknown
  // `extra` key is ignored.
  const char* full =
      "[crew.clamp]\nfs_read = \"all\"\nfs_write = { only = [\"out\", \"out\"] }\nexec = { only = [] }\n"
      "net = { all = [] }\nmax_calls = { at_most = 0 }\nvalid_for_generation = { only = [2, 1, 2] }\nextra = 1\n";
  for (const auto& config : {config_on_text_path(full), config_on_table_path(full)}) {
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->crew->clamp,
              (Caveats{ScopeAll{}, ScopeOnly<std::string>{{"out"}}, ScopeOnly<std::string>{}, ScopeAll{},
                       CallsAtMost{0}, ScopeOnly<std::uint64_t>{{1, 2}}}));
  }
  // A positional clamp on the table path sorts and dedupes its lists as well: ["b", "a", "b"]
  // becomes {"a", "b"}.
  auto exec = config_on_table_path(
      "crew = [[\"all\", \"all\", { only = [\"b\", \"a\", \"b\"] }, \"all\", \"unlimited\", \"all\"]]\n");
  ASSERT_TRUE(exec.has_value()) << exec.error();
  EXPECT_EQ(exec->crew->clamp.exec, CaveatScope(ScopeOnly<std::string>{{"a", "b"}}));
}

TEST(CrewPolicy, WriteBack) {
  Config config;
  // A default crew policy holds the open clamp; its write-back spells every field in its word
  // form.
  config.crew = CrewPolicyConfig{};
  auto open = config_to_toml_table(config);
  ASSERT_TRUE(open.has_value()) << open.error().message;
  EXPECT_EQ(open->at("crew"), toml::Value(toml::Table{{"clamp", toml::Value(toml::Table{
                                                                    {"fs_read", toml::Value("all")},
                                                                    {"fs_write", toml::Value("all")},
                                                                    {"exec", toml::Value("all")},
                                                                    {"net", toml::Value("all")},
                                                                    {"max_calls", toml::Value("unlimited")},
                                                                    {"valid_for_generation", toml::Value("all")},
                                                                })}}));

  // Setting non-default forms checks the table forms they are written as.
  config.crew->clamp.max_calls = CallsAtMost{5};
  config.crew->clamp.net = ScopeOnly<std::string>{{"b.example", "a.example"}};
  config.crew->clamp.valid_for_generation = ScopeOnly<std::uint64_t>{{3}};
  auto written = config_to_toml_table(config);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  // A call limit is written as a one-key table `{ at_most = 5 }`, not as a bare number.
  EXPECT_EQ(written->at("crew").as_table().at("clamp").as_table().at("max_calls"),
            toml::Value(toml::Table{{"at_most", toml::Value(5)}}));
  // The written lists must read back equal to what was set, whatever their order.
  testing::expect_reads_back(*written, config);
}

TEST(CrewBudgets, BothPaths) {
  // Each case: the value of one `budgets` key, what the document path gives
  // and what the table path gives ("=" when the same).
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"{}", "ok", "="},
      {"{ max_attempts = 3, extra = true }", "ok", "="},
      {"{ max_attempts = 4294967296 }", "invalid value: integer `4294967296`, expected u32", "="},
      {"{ max_files_touched = -1 }", "invalid value: integer `-1`, expected u32", "="},
      {"{ require_human_review_on = \"x\" }", "invalid type: string \"x\", expected a sequence", "="},
      {"[1, 2]", "ok", "="},
      {"[1, 2, 3, [], 5]", "ok", "invalid length 5, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct CrewBudgets", "="},
  };
  for (const auto& [value, text_path, table_path] : cases) {
    // Each case becomes a one-line document whose `budgets` key is read on both paths.
    const std::string document = std::string("budgets = ") + value + "\n";
    // "=" means the table path must give the same verdict as the text path.
    const std::string table_expected = std::string(table_path) == "=" ? text_path : table_path;
    EXPECT_EQ(verdict(read_on_text_path<CrewBudgets>(document)), text_path) << value;
    EXPECT_EQ(verdict(read_on_table_path<CrewBudgets>(document)), table_expected) << value;
  }
  // The unknown `extra` key is ignored; the fields not given stay unset and the list stays empty.
  EXPECT_EQ(*read_on_text_path<CrewBudgets>("budgets = { max_attempts = 3, extra = true }"),
            (CrewBudgets{3, std::nullopt, std::nullopt, {}}));
  // A positional array fills the leading fields in order, here the first two with 1 and 2.
  EXPECT_EQ(*read_on_table_path<CrewBudgets>("budgets = [1, 2]"), (CrewBudgets{1, 2, std::nullopt, {}}));
  // The largest u32 fits, and the list keeps its duplicate entries.
  EXPECT_EQ(*read_on_text_path<CrewBudgets>("budgets = [0, 0, 4294967295, [\"a\", \"a\"]]"),
            (CrewBudgets{0, 0, 4294967295u, {"a", "a"}}));
  // A float is refused even when it holds a whole number.
  EXPECT_EQ(message_of(read_on_text_path<CrewBudgets>("budgets = { max_lines_changed = 1.0 }").error()),
            "invalid type: floating point `1.0`, expected u32");
}

}  // namespace
}  // namespace vorn::core::config
