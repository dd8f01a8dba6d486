// The top-level configuration read on both paths: the absent sections, the
// key loop, the displays of its failures, the lists and maps of entries, the
// sections read here, and the write-back of what was read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>

#include "vorn-core/src/config/engine/budget.hpp"
#include "vorn-core/src/config/reader.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

using testing::Case;
using testing::check_cases;
using testing::config_on_table_path;
using testing::config_on_text_path;
using testing::message_of;
using testing::verdict;

// The four tiers in the order an absent default_tier_order takes, as the empty-document and
// positional-array tests compare against.
const std::vector<Tier> four_tiers{Tier::fast, Tier::standard, Tier::complex, Tier::review};

TEST(ConfigReader, EmptyDocumentGivesTheAbsentSections) {
  // Each check runs once on the text path and once on the table path; an empty text must give the
  // same defaults on both, so the whole Config also equals a default-constructed one.
  for (const auto& config : {config_on_text_path(""), config_on_table_path("")}) {
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->discovery.hosts, std::vector<std::string>{"localhost"});
    EXPECT_EQ(config->discovery.ollama_ports, std::vector<std::uint16_t>{11434});
    EXPECT_EQ(config->discovery.vllm_ports, (std::vector<std::uint16_t>{8000, 8080, 8001, 8002, 8003}));
    EXPECT_EQ(config->default_tier_order, four_tiers);
    EXPECT_TRUE(config->agents.enabled);
    EXPECT_FALSE(config->agents.path.has_value());
    EXPECT_TRUE(config->backends.empty());
    EXPECT_TRUE(config->network.owned_suffixes.empty());
    // The five optional sections stay unset rather than being filled with their defaults when the
    // document names none of them.
    EXPECT_FALSE(config->scratch || config->plan || config->logs || config->skills || config->conversations);
    EXPECT_EQ(*config, Config{});
  }
}

TEST(ConfigReader, KeyMatcher) {
  // The 34 keys in declaration order: the field indexes, the positional form
  // and the write-back order; any other key gets the ignore index 34.
  const engine::Record<Config>& record = record_of(engine::Tag<Config>{});
  // The list must match record.keys() element for element, so adding or reordering a field in the
  // record changes this list and the ignore index with it.
  const std::vector<std::string_view> keys{
      "backends", "default_backend", "discovery", "network", "providers", "scratch", "default_tier_order",
      "lifecycle", "dgx", "tui", "shell", "intake", "smart_harness", "context", "tools", "initiative",
      "tool_exposure", "pricing", "memory", "agents", "mcp_servers", "logs", "skills", "model_tuning",
      "conversations", "merge", "permission_presets", "modes", "profiles", "bundles", "loadouts", "crews", "crew",
      "plan"};
  EXPECT_TRUE(std::ranges::equal(record.keys(), keys));
  // "plan" is the last of the 34 keys, so its index is 33, and the ignore index equals the key
  // count.
  EXPECT_EQ(*record.field_index("plan"), 33u);
  // Matching is on exact bytes: a capitalised key and an empty key both fall to the ignore index
  // instead of failing.
  EXPECT_EQ(*record.field_index("Backends"), 34u);
  EXPECT_EQ(*record.field_index(""), 34u);
  // NetworkConfig's record does not ignore unknown keys: its field_index returns an error naming
  // the key as given, trailing space included, and the key it accepts.
  EXPECT_EQ(record_of(engine::Tag<NetworkConfig>{}).field_index("owned_suffixes ").error().message(),
            "unknown field `owned_suffixes `, expected `owned_suffixes`");
}

TEST(ConfigReader, TopLevelKeys) {
  // Each case gives a document and the expected message, "ok" for success; where a third string is
  // present it is the table path's outcome and the second the text path's, as the bundled_dir case
  // and its read-back of "1979-05-27" on the table path bear out.
  const Case cases[] = {
      // Unknown keys are skipped, letter case included, but their numbers are
      // still decoded on the document path.
      {"BACKENDS = 1\nextra = { a = [1, 2] }\n", "ok"},
      {"x = 1e999\n", "floating-point number overflowed"},
      {"x = 12345678901234567890123456789012345678901\n", "integer number overflowed"},
      {"x = inf\n", "ok"},
      {"backends = {}\n", "invalid type: map, expected a sequence"},
      {"backends = 1979-05-27\n", "invalid type: map, expected a sequence",
       "invalid type: string \"1979-05-27\", expected a sequence"},
      {"backends = []\n", "ok"},
      {"default_backend = 5\n", "invalid type: integer `5`, expected a string"},
      {"default_backend = \"\"\n", "ok"},
      {"default_tier_order = [\"fast\"]\n",
       "unknown variant `fast`, expected one of `FAST`, `STANDARD`, `COMPLEX`, `REVIEW`"},
      {"default_tier_order = \"FAST\"\n", "invalid type: string \"FAST\", expected a sequence"},
      {"default_tier_order = [3]\n", "wanted string or table", "invalid type: unit variant, expected string only"},
      // The first failing key in byte order is the one reported.
      {"tui = {}\nagents = 5\n", "invalid type: integer `5`, expected struct AgentsConfig"},
      {"discovery = 5\nagents = 5\n", "invalid type: integer `5`, expected struct AgentsConfig"},
  };
  check_cases(cases);

  // Tiers accept both the bare string and a one-key table form, and the list keeps the given order
  // and duplicates: REVIEW, FAST, REVIEW reads as three entries.
  auto ordered = config_on_text_path("default_tier_order = [\"REVIEW\", { FAST = {} }, \"REVIEW\"]\ndefault_backend = \"\"\n");
  ASSERT_TRUE(ordered.has_value()) << ordered.error();
  EXPECT_EQ(ordered->default_tier_order, (std::vector<Tier>{Tier::review, Tier::fast, Tier::review}));
  // An empty string is a present default_backend, not an absent one.
  EXPECT_EQ(ordered->default_backend, std::optional<std::string>(""));
  // An explicitly empty list stays empty instead of falling back to the four default tiers.
  EXPECT_TRUE(config_on_table_path("default_tier_order = []\n")->default_tier_order.empty());
}

TEST(ConfigReader, ListsAndMapsOfEntriesCheckTheirOwnShape) {
  // bundles and modes are maps of entries, so a scalar or a sequence is refused; crews is a map
  // while providers and mcp_servers are sequences, and each accepts its empty form.
  const Case cases[] = {
      {"bundles = 5\n", "invalid type: integer `5`, expected a map"},
      {"modes = []\n", "invalid type: sequence, expected a map"},
      {"crews = {}\nproviders = []\nmcp_servers = []\n", "ok"},
  };
  check_cases(cases);
  // An entry's failure names the entry on the key path.
  EXPECT_EQ(config_on_table_path("[modes.fast]\nskill = 5\n").error(),
            "invalid type: integer `5`, expected a string\nin `modes.fast.skill`\n");
}

TEST(ConfigReader, FailureDisplays) {
  // On the text path the failure is shown against the source: the line and 1-based column of the
  // offending span, the line itself, and carets under the span, here the three bytes of the
  // unknown key.
  EXPECT_EQ(config_on_text_path("[network]\nfoo = 1\n").error(),
            "TOML parse error at line 2, column 1\n"
            "  |\n"
            "2 | foo = 1\n"
            "  | ^^^\n"
            "unknown field `foo`, expected `owned_suffixes`\n");
  // The table path has no source text, so it names the key path of the record that failed instead
  // of a position.
  EXPECT_EQ(config_on_table_path("[scratch]\ndirr = \"x\"\n").error(),
            "unknown field `dirr`, expected `dir` or `build_dir`\nin `scratch`\n");
  // In "backends = {}" the value begins after eleven bytes, so the column is 12 and two carets
  // cover the braces.
  EXPECT_EQ(config_on_text_path("backends = {}\n").error(),
            "TOML parse error at line 1, column 12\n"
            "  |\n"
            "1 | backends = {}\n"
            "  |            ^^\n"
            "invalid type: map, expected a sequence\n");
  // The innermost value with a span carries the caret; on the table path the
  // key path runs down to the failing key.
  const char* nested = "[plan.prune]\nadd_gate = [\"a\", 7]\n";
  // The caret sits on the 7 alone at column 18, not on the array or on the key.
  EXPECT_EQ(config_on_text_path(nested).error(),
            "TOML parse error at line 2, column 18\n"
            "  |\n"
            "2 | add_gate = [\"a\", 7]\n"
            "  |                  ^\n"
            "invalid type: integer `7`, expected a string\n");
  // The same failure on the table path names the full key path down to add_gate, with no array
  // index.
  EXPECT_EQ(config_on_table_path(nested).error(),
            "invalid type: integer `7`, expected a string\nin `plan.prune.add_gate`\n");
  // A missing or duplicate key points at the record's table.
  EXPECT_EQ(config_on_text_path("[discovery]\nhosts = 5\n").error(),
            "TOML parse error at line 2, column 9\n"
            "  |\n"
            "2 | hosts = 5\n"
            "  |         ^\n"
            "invalid type: integer `5`, expected a sequence\n");
}

// The table path as the loader takes it: bounded by the size of the text.
testing::Outcome<Config> config_on_bounded_table_path(const std::string& text) {
  // Builds the table the way a loader would: parse the text, convert its root to a toml value,
  // then read that with text.size() as the bound on what the values may take.
  auto table = toml::toml_value_from_toml_text(testing::parse(text).root());
  // A failed conversion is returned as its display string, the same form the read failures take.
  if (!table) return std::unexpected(table.error().display());
  auto config = config_from_toml_value(*table, text.size());
  if (!config) return std::unexpected(config.error().display());
  return std::move(*config);
}

// Concatenates line(i) for i from 0 to count-1; a count of zero or less gives an empty text.
std::string repeated(int count, const std::function<std::string(int)>& line) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line(i);
  return text;
}

// What a read holds is bounded by its text: `{}` stands for a whole record,
// so a text of many is refused once its values take more than their
// allowance, on both paths. Many entries of a common size read.
TEST(ConfigReader, ValuesThatOutgrowTheirTextAreRefused) {
  // About 900,000 bytes of text, three per record after the first; each `{}` expands to a whole
  // record with its defaults, so the values far outgrow a text of this size.
  std::string records = "mcp_servers = [{}";
  for (int i = 1; i < 300000; ++i) records += ",{}";
  records += "]\n";
  const auto on_text = config_on_text_path(records);
  ASSERT_FALSE(on_text.has_value());
  // The text path wraps the refusal in the usual positioned parse-error display, so only its
  // start, the refusal line and its end are fixed; the column and the allowance depend on the
  // text.
  EXPECT_TRUE(on_text.error().starts_with("TOML parse error at line 1, column ")) << on_text.error();
  EXPECT_NE(on_text.error().find("\nconfiguration values take more than "), std::string::npos) << on_text.error();
  EXPECT_TRUE(on_text.error().ends_with(" bytes in memory\n")) << on_text.error();
  // The table path reports the same refusal followed by the key path of the list that outgrew its
  // allowance.
  const std::string on_table = config_on_bounded_table_path(records).error();
  EXPECT_TRUE(on_table.starts_with("configuration values take more than ")) << on_table;
  EXPECT_TRUE(on_table.ends_with(" bytes in memory\nin `mcp_servers`\n")) << on_table;

  // 50,000 one-line map entries, each holding one short string, keep their values in proportion to
  // their text, so both paths read them all.
  std::string families = "[initiative.families]\n";
  for (int i = 0; i < 50000; ++i) families += "family" + std::to_string(i) + " = \"eager\"\n";
  for (const auto& config : {config_on_text_path(families), config_on_bounded_table_path(families)}) {
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->initiative->families.size(), 50000u);
  }
}

// A short text whose records take their defaults holds some hundred times
// its size, far below what a host can spare: such a configuration reads
// whole while its values fit the floor, however small its text; past the
// floor it is refused, and the allowance named is the floor's share for
// values.
TEST(ConfigReader, ConfigurationsWithinTheFloorRead) {
  // Each shape pairs a text with a captureless lambda, converted to a function pointer, that
  // counts the entries the read should produce, and the count expected.
  struct Shape {
    std::string text;
    std::size_t (*count)(const Config&);
    std::size_t expected;
  };
  // Builds a table header from an opening prefix and an index: name("[modes.m", 7) gives
  // "[modes.m7]\n".
  const auto name = [](const char* head, int i) { return std::string(head) + std::to_string(i) + "]\n"; };
  // Texts of a few to some fifty bytes per entry whose entries take their defaults; each must read
  // whole on both paths because their values stay under the floor.
  const Shape shapes[] = {
      {repeated(1703, [](int i) { return "[[backends]]\nname = \"b" + std::to_string(i) + "\"\n"; }),
       [](const Config& c) { return c.backends.size(); }, 1703},
      {repeated(20000, [&](int i) { return name("[permission_presets.p", i) + "fs_read = [\"a\",\"b\"]\n"; }),
       [](const Config& c) { return c.permission_presets.size(); }, 20000},
      {repeated(5000, [&](int i) { return name("[permission_presets.p", i) + "fs_read = [\"a\"]\n"; }),
       [](const Config& c) { return c.permission_presets.size(); }, 5000},
      {repeated(10000, [&](int i) { return name("[permission_presets.p", i); }),
       [](const Config& c) { return c.permission_presets.size(); }, 10000},
      {repeated(10000, [&](int i) { return name("[modes.m", i); }), [](const Config& c) { return c.modes.size(); },
       10000},
      {repeated(10000, [&](int i) { return name("[profiles.p", i); }),
       [](const Config& c) { return c.profiles.size(); }, 10000},
  };
  for (const Shape& shape : shapes) {
    for (const auto& config : {config_on_text_path(shape.text), config_on_bounded_table_path(shape.text)}) {
      ASSERT_TRUE(config.has_value()) << shape.text.substr(0, 60) << "\n" << config.error();
      EXPECT_EQ(shape.count(*config), shape.expected) << shape.text.substr(0, 60);
    }
  }

  // Some 600 bytes a record: 60,000 take more than the floor's half.
  std::string records = "backends = [{}";
  // 60,000 `{}` backends make only about 180,000 bytes of text, yet their defaults take more than
  // the floor allows.
  for (int i = 1; i < 60000; ++i) records += ",{}";
  records += "]\n";
  // The refusal names half of engine::ReadBudget::kFloorBytes, so for this text the allowance is
  // the floor's share for values rather than one scaled from the text size.
  const std::string refusal =
      "configuration values take more than " + std::to_string(engine::ReadBudget::kFloorBytes / 2) + " bytes in memory";
  const auto on_text = config_on_text_path(records);
  ASSERT_FALSE(on_text.has_value());
  // On the text path the refusal is the last line after the positioned display, so only the ending
  // is fixed.
  EXPECT_TRUE(on_text.error().ends_with("\n" + refusal + "\n")) << on_text.error();
  // On the table path the whole message is fixed: the refusal and then the key path of the list.
  EXPECT_EQ(config_on_bounded_table_path(records).error(), refusal + "\nin `backends`\n");
}

TEST(ConfigReader, DiscoveryNetworkAndAgents) {
  const Case cases[] = {
      {"[discovery]\nvllm_ports = [65536]\n", "invalid value: integer `65536`, expected u16"},
      {"[discovery]\nollama_ports = [-1]\n", "invalid value: integer `-1`, expected u16"},
      {"[discovery]\nollama_ports = [1.0]\n", "invalid type: floating point `1.0`, expected u16"},
      {"[discovery]\nollama_ports = 11434\n", "invalid type: integer `11434`, expected a sequence"},
      {"[discovery]\nhosts = [\"a\", true]\n", "invalid type: boolean `true`, expected a string"},
      {"[discovery]\ntimeout = 3\n", "ok"},
      {"discovery = [[\"h\"], [], [1], \"surplus\"]\n", "ok",
       "invalid length 4, expected fewer elements in array"},
      {"[network]\nsuffixes = []\n", "unknown field `suffixes`, expected `owned_suffixes`"},
      {"network = \"x\"\n", "invalid type: string \"x\", expected struct NetworkConfig"},
      {"network = 1979-05-27\n", "unknown field `$__toml_private_datetime`, expected `owned_suffixes`",
       "invalid type: string \"1979-05-27\", expected struct NetworkConfig"},
      {"[agents]\nenabled = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"[agents]\nextra = 1\n", "ok"},
  };
  check_cases(cases);

  // Fields left out keep their defaults, while a given empty list stays empty.
  auto partial = config_on_text_path("[discovery]\nollama_ports = [11500]\nvllm_ports = []\n");
  ASSERT_TRUE(partial.has_value()) << partial.error();
  EXPECT_EQ(partial->discovery.hosts, std::vector<std::string>{"localhost"});
  EXPECT_EQ(partial->discovery.ollama_ports, std::vector<std::uint16_t>{11500});
  EXPECT_TRUE(partial->discovery.vllm_ports.empty());

  // The positional form fills fields in declaration order: hosts, ollama_ports, vllm_ports; 0 and
  // 65535 are the ends of the u16 range and both read, and suffixes keep their letter case.
  auto positional = config_on_table_path("discovery = [[\"h\"], [], [0, 65535]]\nnetwork = [[\"Corp.Example\"]]\n");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->discovery, (Discovery{{"h"}, {}, {0, 65535}}));
  EXPECT_EQ(positional->network.owned_suffixes, std::vector<std::string>{"Corp.Example"});

  // agents in positional form: enabled first, then path.
  auto agents = config_on_table_path("agents = [false, \"a\"]\n");
  ASSERT_TRUE(agents.has_value()) << agents.error();
  EXPECT_EQ(agents->agents, (AgentsConfig{false, "a"}));
}

TEST(ConfigReader, PlanAndScratch) {
  const Case cases[] = {
      {"[scratch]\ndirr = \"x\"\n", "unknown field `dirr`, expected `dir` or `build_dir`"},
      {"scratch = 5\n", "invalid type: integer `5`, expected struct ScratchConfig"},
      {"scratch = 1979-05-27\n", "unknown field `$__toml_private_datetime`, expected `dir` or `build_dir`",
       "invalid type: string \"1979-05-27\", expected struct ScratchConfig"},
      {"scratch = [\"a\", \"b\", \"c\"]\n", "ok", "invalid length 3, expected fewer elements in array"},
      {"[plan.prune]\nadd_gate = \"x\"\n", "invalid type: string \"x\", expected a sequence"},
      {"[plan]\nprune = 5\n", "invalid type: integer `5`, expected struct PlanPruneConfig"},
      {"plan = 1979-05-27\n", "ok", "invalid type: string \"1979-05-27\", expected struct PlanConfig"},
      {"[plan.prune]\ndisabled = true\nother = 1e999\n", "floating-point number overflowed"},
      {"[plan.prune]\ndisabled = true\nother = 2\n", "ok"},
  };
  check_cases(cases);

  // A bare [plan] header makes the section present with its defaults.
  auto plan = config_on_text_path("[plan]\n");
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->plan, PlanConfig{});
  // remove keeps duplicates; the prune fields run disabled, add_inspect, add_gate, remove.
  auto pruned = config_on_table_path("[plan.prune]\ndisabled = true\nremove = [\"x\", \"x\"]\n");
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(pruned->plan, (PlanConfig{PlanPruneConfig{true, {}, {}, {"x", "x"}}}));

  // The surplus third element is dropped on the text path, keeping dir "a" and build_dir "b".
  auto scratch = config_on_text_path("scratch = [\"a\", \"b\", \"c\"]\n");
  ASSERT_TRUE(scratch.has_value());
  EXPECT_EQ(scratch->scratch, (ScratchConfig{"a", "b"}));
  // With only dir given, build_dir stays unset.
  EXPECT_EQ(config_on_text_path("[scratch]\ndir = \"d\"\n")->scratch, (ScratchConfig{"d", std::nullopt}));
}

TEST(ConfigReader, ConversationsLogsAndSkills) {
  const Case cases[] = {
      {"[logs]\nmax_size_mb = 18446744073709551616\n",
       "invalid type: integer `18446744073709551616` as i128, expected u64",
       "invalid type: integer `18446744073709551616` as i128, expected any valid TOML value"},
      {"[logs]\nmax_size_mb = -1\n", "invalid value: integer `-1`, expected u64"},
      {"[logs]\nmax_sessions = 1.5\n", "invalid type: floating point `1.5`, expected usize"},
      {"[logs]\nkeep_rotated = \"3\"\n", "invalid type: string \"3\", expected usize"},
      {"logs = [1, 2, 3, 4, 5]\n", "ok", "invalid length 5, expected fewer elements in array"},
      {"logs = true\n", "invalid type: boolean `true`, expected struct LogConfig"},
      {"[conversations]\nresume = 1\n", "invalid type: integer `1`, expected a boolean"},
      {"[conversations]\nmax_per_workspace = -1\n", "invalid value: integer `-1`, expected usize"},
      {"[skills]\nsearch = \"x\"\n", "invalid type: string \"x\", expected a sequence"},
      {"[skills]\nsearch = [\"a\", 1]\n", "invalid type: integer `1`, expected a string"},
      {"[skills]\nbundled_dir = 1979-05-27\n", "invalid type: map, expected a string", "ok"},
      {"logs = 1979-05-27\n", "ok", "invalid type: string \"1979-05-27\", expected struct LogConfig"},
  };
  check_cases(cases);
  // The table path refuses what the document path reads: an integer above
  // the signed 64-bit range cannot enter a parsed table.
  EXPECT_EQ(message_of(config_on_table_path("[logs]\nmax_size_mb = 18446744073709551615\n").error()),
            "u64 value was too large");
  EXPECT_EQ(config_on_text_path("[logs]\nmax_size_mb = 18446744073709551615\n")->logs->max_size_mb,
            std::numeric_limits<std::uint64_t>::max());

  // Empty sections become present with their defaults; keep_rotated = 0 overrides the last log
  // field, whose default is 3, and the unknown key is dropped.
  auto empty = config_on_text_path("[conversations]\n[logs]\nkeep_rotated = 0\nother = 1\n[skills]\n");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->conversations, (ConversationsConfig{100, false}));
  EXPECT_EQ(empty->logs, (LogConfig{7, 0, 0, 0}));
  EXPECT_EQ(empty->skills, SkillsConfig{});

  // logs = [10] sets only the first log field and the rest keep defaults, giving {10, 0, 0, 3};
  // positional skills take search first, then bundled_dir.
  auto positional = config_on_table_path("logs = [10]\nskills = [[\"a\"], \"b\"]\n");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->logs, (LogConfig{10, 0, 0, 3}));
  EXPECT_EQ(positional->skills, (SkillsConfig{{"a"}, "b"}));
  // On the table path a date reaches a string field as its text.
  EXPECT_EQ(config_on_table_path("[skills]\nbundled_dir = 1979-05-27\n")->skills->bundled_dir, "1979-05-27");
}

TEST(ConfigReader, TablePathTakesEveryValueKind) {
  // The loader only hands over tables; anything else is no configuration,
  // and an array is the positional form.
  auto positional =
      testing::config_from_value(toml::Value(toml::Array{toml::Value(toml::Array{}), toml::Value("main")}));
  ASSERT_TRUE(positional.has_value()) << positional.error().display();
  // An array is read positionally: an empty backends list, then default_backend; the fields it
  // omits keep their defaults, tier order included.
  EXPECT_EQ(positional->default_backend, std::optional<std::string>("main"));
  EXPECT_EQ(positional->default_tier_order, four_tiers);
  // Any other kind of value, such as an integer, is refused as not a Config.
  EXPECT_EQ(testing::config_from_value(toml::Value(5)).error().display(),
            "invalid type: integer `5`, expected struct Config\n");
}

TEST(ConfigReader, WriteBack) {
  auto written = config_to_toml_table(Config{});
  ASSERT_TRUE(written.has_value()) << written.error().message;
  // The written default holds exactly these seven keys: unset optional sections, default_backend
  // and agents.path are left out, as are the other top-level fields, and network's empty suffix
  // list is dropped while the empty backends and providers lists are kept.
  toml::Table expected{
      {"backends", toml::Value(toml::Array{})},
      {"discovery", toml::Value(toml::Table{
                        {"hosts", toml::Value(toml::Array{toml::Value("localhost")})},
                        {"ollama_ports", toml::Value(toml::Array{toml::Value(11434)})},
                        {"vllm_ports", toml::Value(toml::Array{toml::Value(8000), toml::Value(8080), toml::Value(8001),
                                                               toml::Value(8002), toml::Value(8003)})},
                    })},
      {"network", toml::Value(toml::Table{})},
      {"providers", toml::Value(toml::Array{})},
      {"default_tier_order", toml::Value(toml::Array{toml::Value("FAST"), toml::Value("STANDARD"),
                                                     toml::Value("COMPLEX"), toml::Value("REVIEW")})},
      {"agents", toml::Value(toml::Table{{"enabled", toml::Value(true)}})},
  };
  EXPECT_EQ(*written, expected);

  // A Config with every optional section set, scratch with dir only.
  Config config;
  config.default_backend = "main";
  config.network.owned_suffixes = {".lab"};
  config.agents.path = "agents";
  config.scratch = ScratchConfig{"d", std::nullopt};
  config.plan = PlanConfig{};
  config.logs = LogConfig{};
  config.skills = SkillsConfig{};
  config.conversations = ConversationsConfig{};
  auto table = config_to_toml_table(config);
  ASSERT_TRUE(table.has_value());
  // build_dir is unset, so the scratch table holds dir alone.
  EXPECT_EQ(table->at("scratch"), toml::Value(toml::Table{{"dir", toml::Value("d")}}));
  // A default plan writes its prune record in full, false and the empty lists included.
  EXPECT_EQ(table->at("plan"), toml::Value(toml::Table{{"prune", toml::Value(toml::Table{
                                                                     {"disabled", toml::Value(false)},
                                                                     {"add_inspect", toml::Value(toml::Array{})},
                                                                     {"add_gate", toml::Value(toml::Array{})},
                                                                     {"remove", toml::Value(toml::Array{})},
                                                                 })}}));
  // Default skills write as an empty table.
  EXPECT_EQ(table->at("skills"), toml::Value(toml::Table{}));
  // logs writes all four of its fields and conversations both of its two.
  EXPECT_EQ(table->at("logs").as_table().size(), 4u);
  EXPECT_EQ(table->at("conversations").as_table().size(), 2u);
  EXPECT_EQ(table->at("agents").as_table().at("path"), toml::Value("agents"));

  // What was written reads back as the same configuration.
  auto reread = testing::config_from_value(toml::Value(*table));
  ASSERT_TRUE(reread.has_value()) << reread.error().display();
  EXPECT_EQ(*reread, config);

  // Parsed tables hold signed 64-bit integers only.
  config.logs->max_size_mb = std::uint64_t{1} << 63;
  EXPECT_EQ(config_to_toml_table(config).error().message, "u64 value was too large");
}

}  // namespace
}  // namespace vorn::core::config
