// The write-back of a whole configuration into a TOML table: what the
// default configuration writes, which keys a written section holds and in
// which forms, what is left out, and the two failures with the key that
// reports first. Expected values are given as TOML text.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toml/text_readers.hpp"
#include "vorn-core/src/config/reader.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

// max_i64 is 2^63 - 1, the largest signed 64-bit value; the failures table expects it to write as
// "ok", while too_large (2^63) is expected to fail with u64_too_large at every u64 place tried.
constexpr std::uint64_t max_i64 = 9223372036854775807u;
constexpr std::uint64_t too_large = max_i64 + 1;
// The same order appears as default_tier_order in the expected text of the default configuration.
const std::vector<Tier> four_tiers{Tier::fast, Tier::standard, Tier::complex, Tier::review};

// The value of `v` in the TOML text "v = {text}".
toml::Value value_of(std::string_view text) {
  // The text is placed after "v = " so that any TOML value, including an inline table or array,
  // parses as the value of one key.
  const toml::Document document = testing::parse("v = " + std::string(text) + "\n");
  auto table = toml::toml_value_from_toml_text(document.root());
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return and need a void function; on
  // failure an empty Value is returned, so the caller's comparison fails as well.
  EXPECT_TRUE(table.has_value()) << text;
  return table ? table->as_table().at("v") : toml::Value();
}

// The configuration used when no file exists: the default backend, written
// without `kind`, and the sections that are always there.
Config default_configuration() {
  Config config;
  BackendConfig backend;
  backend.name = "ollama";
  backend.endpoint = "http://127.0.0.1:11434";
  backend.model = "llama3.1:8b";
  backend.tiers = four_tiers;
  // The one backend sets no kind, and the expected text of the first test holds no kind key for
  // it.
  config.backends = {backend};
  return config;
}

// Only the backend is set here; the other five keys in the expected text come from what a
// default-constructed Config holds.
TEST(WriteBack, TheDefaultConfigurationWritesSixKeys) {
  auto written = config_to_toml_table(default_configuration());
  ASSERT_TRUE(written.has_value()) << written.error().message;
  const toml::Value expected = value_of(
      "{ backends = [{ name = \"ollama\", endpoint = \"http://127.0.0.1:11434\", model = \"llama3.1:8b\","
      "                tiers = [\"FAST\", \"STANDARD\", \"COMPLEX\", \"REVIEW\"] }],"
      "  discovery = { hosts = [\"localhost\"], ollama_ports = [11434], vllm_ports = [8000, 8080, 8001, 8002, 8003] },"
      "  network = {}, providers = [],"
      "  default_tier_order = [\"FAST\", \"STANDARD\", \"COMPLEX\", \"REVIEW\"],"
      "  agents = { enabled = true } }");
  // The whole written table is wrapped as a Value so it compares in one step against the value
  // parsed from TOML text.
  EXPECT_EQ(toml::Value(*written), expected);
  // The table is ordered by key bytes, whatever the order of writing.
  std::vector<std::string> keys;
  // Iterating the written table yields its keys, expected in byte order: "default_tier_order"
  // sorts before "discovery" because '_' (0x5F) is less than 's'.
  for (const auto& [key, value] : *written) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"agents", "backends", "default_tier_order", "discovery", "network",
                                            "providers"}));
  // A fresh default configuration is built for the comparison, so a write-back that altered its
  // input would not go unnoticed.
  testing::expect_reads_back(*written, default_configuration());
}

// A configuration built on the default one, the top-level key looked at, and
// what is written under it.
struct Form {
  const char* what;
  // A plain function pointer, so every lambda in the tables must be captureless to convert to it.
  void (*set)(Config&);
  const char* key;
  const char* written;
};

// Each entry is applied on top of default_configuration, and only the value under its key is
// compared; the other keys in the written table are not checked here.
const Form forms[] = {
    // Sections whose keys are all left out when unset or empty.
    {"lifecycle without commands", [](Config& c) { c.lifecycle = PhaseCommands{}; }, "lifecycle", "{}"},
    {"pricing without overrides", [](Config& c) { c.pricing = PricingConfig{}; }, "pricing", "{}"},
    {"skills with an empty search list and folder", [](Config& c) { c.skills = SkillsConfig{}; }, "skills", "{}"},
    {"shell with nothing set", [](Config& c) { c.shell = ShellConfig{}; }, "shell", "{}"},
    {"mode with nothing set", [](Config& c) { c.modes["m"] = ModeConfig{}; }, "modes", "{ m = {} }"},
    {"model tuning of a model only", [](Config& c) { c.model_tuning = {ModelTuning{.model = "m"}}; },
     "model_tuning", "[{ model = \"m\" }]"},
    // An empty list that is set is written; one that is never left out too.
    {"shell with an empty passthrough list",
     [](Config& c) { c.shell = ShellConfig{.env_passthrough = std::vector<std::string>{}}; }, "shell",
     "{ env_passthrough = [] }"},
    {"discovery without hosts", [](Config& c) { c.discovery.hosts.clear(); }, "discovery",
     "{ hosts = [], ollama_ports = [11434], vllm_ports = [8000, 8080, 8001, 8002, 8003] }"},
    {"provider without model", [](Config& c) { c.providers = {ProviderConfig{.name = "p", .command = "c"}}; },
     "providers", "[{ name = \"p\", command = \"c\", env_pass = [], tiers = [] }]"},
    {"preset with its defaults", [](Config& c) { c.permission_presets["p"] = NamedPermissionPreset{}; },
     "permission_presets", "{ p = { readonly = false, exec_allow = [], deny = [] } }"},
    // Defaults written key by key.
    {"initiative without default or families", [](Config& c) { c.initiative = InitiativeConfig{}; }, "initiative",
     "{ families = {}, rounds = { patient = 12, measured = 3, decisive = 2, eager = 1 },"
     "  no_progress = { steer_after = 8, stop_after = 12 } }"},
    {"memory", [](Config& c) { c.memory = MemoryConfig{}; }, "memory",
     "{ provider = \"rolling_window\", window = 20, note_nudge_interval = 10, extract_notes_on_close = false,"
     "  disclosure = \"frozen\" }"},
    {"tools", [](Config& c) { c.tools = ToolsConfig{}; }, "tools",
     "{ max_output_tokens = 10000, output_head_tokens = 1500, output_cap_chars_per_token = 3 }"},
    {"tool exposure", [](Config& c) { c.tool_exposure = ToolExposureConfig{}; }, "tool_exposure",
     "{ profile = \"full\", schema_budget_pct = 15, max_initial_tools = 0, supports_dynamic_catalog = true }"},
    {"merge", [](Config& c) { c.merge = MergeConfig{}; }, "merge", "{ arrays = \"replace\" }"},
    {"context", [](Config& c) { c.context = ContextConfig{}; }, "context",
     "{ manager = \"standard\", compaction_trigger_policy = \"headroom_aware\", features = {},"
     "  semantic = { embedding_model = \"nomic-embed-text\", top_k = 5, on_embed_failure = \"disable\" },"
     "  estimation = { chars_per_token = 4 }, summary_input_cap_floor_chars = 8192,"
     "  api_surface = { language_packs = [], floor_chars = 2000, pct_of_budget = 5, ceiling_chars = 24000,"
     "                  max_symbols_per_file = 12 },"
     "  input_ceiling_pct = 80, low_budget_pct = 15 }"},
    {"profile knobs", [](Config& c) { c.profiles["p"] = ProfileConfig{{}, VerifyGateKnobs{}, RetryKnobs{}}; },
     "profiles",
     "{ p = { verify_gate = { surface_match = \"exact\", tier = \"revert_retry\" }, retry = { max_retries = 2 } } }"},
    {"agents", [](Config& c) { c.agents = AgentsConfig{false, ""}; }, "agents", "{ enabled = false, path = \"\" }"},
    // Absent and empty parts of entries.
    {"dgx without nodes or formations", [](Config& c) { c.dgx = DgxConfig{.active_node = "n"}; }, "dgx",
     "{ active_node = \"n\", active_endpoint = \"ollama\" }"},
    {"crew budgets without counts or review words",
     [](Config& c) { c.crews["c"] = Crew{.planner = "p", .budgets = CrewBudgets{}}; }, "crews",
     "{ c = { planner = \"p\", budgets = {} } }"},
    {"one slot, a kind and no engine",
     [](Config& c) { c.backends = {BackendConfig{.name = "b", .kind = BackendKind::anthropic}}; }, "backends", "[{ name = \"b\", endpoint = \"\", tiers = [], kind = \"anthropic\" }]"},
    {"two slots", [](Config& c) { c.backends = {BackendConfig{.name = "b", .slots = 2}}; }, "backends",
     "[{ name = \"b\", endpoint = \"\", slots = 2, tiers = [] }]"},
    {"capability with empty records",
     [](Config& c) {
       // Both capability records are set but empty, and each is still written as an empty table,
       // unlike the absent model and kind of this backend.
       c.backends = {BackendConfig{.name = "b",
                                   .capability = Capability{.chat_completions = ChatCompletionsCapability{},
                                                            .responses = ResponsesCapability{}}}};
     },
     "backends",
     "[{ name = \"b\", endpoint = \"\", tiers = [], capability = { chat_completions = {}, responses = {} } }]"},
    {"intake with an adjudicator kind",
     [](Config& c) { c.intake = IntakeConfig{.adjudicator = BackendRef{.kind = BackendKind::openai}}; }, "intake",
     "{ adjudicator = { kind = \"openai\" } }"},
    // Untagged values and words with data, in the form of what they hold.
    {"a plain secret and a reference to a variable",
     [](Config& c) {
       // The env map holds two kinds of value: the plain string is written as a string, and the
       // SecretRef as a table holding its env name.
       c.mcp_servers = {McpServerEntry{.name = "s", .env = {{"A", "plain"}, {"B", SecretRef{.env = "VAR"}}}}};
     },
     "mcp_servers",
     "[{ name = \"s\", enabled = true, type = \"stdio\", env = { A = \"plain\", B = { env = \"VAR\" } } }]"},
    {"preset scopes as a word and as paths",
     [](Config& c) {
       // A scope given as a keyword is written as the bare word.
       c.permission_presets["all"] = NamedPermissionPreset{.fs_read = ScopeKeyword::all};
       // A scope given as paths keeps the order it was given in, ["b", "a"]; the clamp scopes
       // below are sorted instead.
       c.permission_presets["paths"] = NamedPermissionPreset{.fs_read = std::vector<std::string>{"b", "a"},
                                                              .max_calls = 3};
     },
     "permission_presets",
     "{ all = { fs_read = \"all\", readonly = false, exec_allow = [], deny = [] },"
     "  paths = { fs_read = [\"b\", \"a\"], readonly = false, exec_allow = [], deny = [], max_calls = 3 } }"},
    {"clamp scopes in ascending order and a call limit",
     [](Config& c) {
       // Scopes of the clamp that are left unset, fs_read and fs_write, are expected to be written
       // as "all".
       Caveats clamp;
       clamp.exec = ScopeOnly<std::string>{{"b", "a"}};
       // An empty only-list is still written, as net = { only = [] }.
       clamp.net = ScopeOnly<std::string>{};
       clamp.max_calls = CallsAtMost{5};
       // The generations {3, 1} are expected to be written in ascending order as [1, 3].
       clamp.valid_for_generation = ScopeOnly<std::uint64_t>{{3, 1}};
       c.crew = CrewPolicyConfig{clamp};
     },
     "crew",
     "{ clamp = { fs_read = \"all\", fs_write = \"all\", exec = { only = [\"a\", \"b\"] }, net = { only = [] },"
     "            max_calls = { at_most = 5 }, valid_for_generation = { only = [1, 3] } } }"},
};

// The ASSERTs inside the loop end the whole test at the first form that fails, and SCOPED_TRACE
// names that form in the report.
TEST(WriteBack, SectionForms) {
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    Config config = default_configuration();
    form.set(config);
    auto written = config_to_toml_table(config);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    // contains is checked first, so a missing key fails here rather than inside at().
    ASSERT_TRUE(written->contains(form.key));
    EXPECT_EQ(written->at(form.key), value_of(form.written));
    testing::expect_reads_back(*written, config);
  }
}

// Empty arrays and empty table headers are read through both paths of the fixture before the
// comparisons below.
TEST(WriteBack, ListsAndMapsWithoutEntriesAreLeftOut) {
  // Given empty, they read as when absent, and are not written either.
  const Config read = testing::config_on_both_paths(
      "mcp_servers = []\nmodel_tuning = []\n[bundles]\n[modes]\n[profiles]\n[permission_presets]\n[loadouts]\n"
      "[crews]\n");
  // Reading them as empty has to give the same Config as no file at all.
  EXPECT_EQ(read, Config{});
  auto written = config_to_toml_table(read);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  // Written tables are compared directly; the left side comes from the configuration that was
  // read, the right side from Config{}.
  EXPECT_EQ(*written, *config_to_toml_table(Config{}));
}

TEST(WriteBack, FloatsKeepTheirValueAndLoseTheSignOfANaN) {
  Config config;
  // Both values are negative: a NaN with its sign bit set, and negative infinity.
  config.pricing = PricingConfig{{{"m", ModelRate{-std::numeric_limits<double>::quiet_NaN(),
                                                  -std::numeric_limits<double>::infinity()}}}};
  auto written = config_to_toml_table(config);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  // Reached through pricing, then overrides, then the model key "m".
  const toml::Table& rate = written->at("pricing").as_table().at("overrides").as_table().at("m").as_table();
  const double input = rate.at("input_usd_per_1k").as_float();
  // The NaN stays a NaN, but the sign bit is expected to be cleared.
  EXPECT_TRUE(std::isnan(input) && !std::signbit(input));
  // Infinity, by contrast, keeps its minus sign.
  EXPECT_EQ(rate.at("output_usd_per_1k").as_float(), -std::numeric_limits<double>::infinity());
}

// A configuration built on the default one, and the failure of its
// write-back ("ok" when it is written).
struct Failure {
  const char* what;
  void (*set)(Config&);
  // Either the exact error message or "ok" when the write-back succeeds.
  const char* message;
};

constexpr const char* u64_too_large = "u64 value was too large";
constexpr const char* path_not_utf8 = "path contains invalid UTF-8 characters";

// Every entry is applied on top of default_configuration, so c.backends[0] always exists.
const Failure failures[] = {
    {"largest u64 written", [](Config& c) { c.mcp_servers = {McpServerEntry{.request_timeout_secs = max_i64}}; },
     "ok"},
    {"optional u64", [](Config& c) { c.mcp_servers = {McpServerEntry{.request_timeout_secs = too_large}}; },
     u64_too_large},
    {"count of slots", [](Config& c) { c.backends[0].slots = too_large; }, u64_too_large},
    {"role time-out of a crew", [](Config& c) { c.crews["c"] = Crew{.role_timeout_secs = too_large}; },
     u64_too_large},
    {"count of a preset", [](Config& c) { c.permission_presets["p"] = NamedPermissionPreset{.max_calls = too_large}; },
     u64_too_large},
    {"tui count", [](Config& c) { c.tui = TuiConfig{.tool_output_lines = UINT64_MAX}; }, u64_too_large},
    {"adjudication limit",
     [](Config& c) {
       // smart_harness is optional, so it is set before its nested adjudication field is reached
       // through ->.
       c.smart_harness = SmartHarnessConfig{};
       c.smart_harness->adjudication.timeout_ms = too_large;
     },
     u64_too_large},
    {"call limit of the clamp",
     [](Config& c) { c.crew = CrewPolicyConfig{Caveats{.max_calls = CallsAtMost{too_large}}}; }, u64_too_large},
    {"generation of the clamp",
     [](Config& c) {
       c.crew = CrewPolicyConfig{Caveats{.valid_for_generation = ScopeOnly<std::uint64_t>{{1, too_large}}}};
     },
     u64_too_large},
    {"u32 and u16 never fail",
     [](Config& c) {
       // 65535 and 4294967295 are the largest u16 and u32 values; neither is expected to fail.
       c.tui = TuiConfig{.gutter = 65535, .num_ctx = 4294967295u};
     },
     "ok"},
    {"frame folder not UTF-8", [](Config& c) { c.smart_harness = SmartHarnessConfig{.frame_dir = "frames\xff"}; },
     path_not_utf8},
    {"model path cut inside a character",
     [](Config& c) { c.smart_harness = SmartHarnessConfig{.model_path = "model\xc3"}; }, path_not_utf8},
    {"a text that is not a path never fails",
     [](Config& c) { c.smart_harness = SmartHarnessConfig{.device = "gpu\xff"}; }, "ok"},
    // The first failure in the order of writing is reported: the sections in
    // the order of the frame, the keys of a record in declaration order.
    {"tui before smart_harness",
     [](Config& c) {
       // Both faults are set; the u64 fault in tui is expected because tui is written before
       // smart_harness.
       c.tui = TuiConfig{.spill_lines = too_large};
       c.smart_harness = SmartHarnessConfig{.frame_dir = "\xff"};
     },
     u64_too_large},
    {"smart_harness before mcp_servers",
     [](Config& c) {
       // Here smart_harness comes first, so its path error is expected ahead of the u64 error in
       // mcp_servers.
       c.smart_harness = SmartHarnessConfig{.frame_dir = "\xff"};
       c.mcp_servers = {McpServerEntry{.request_timeout_secs = too_large}};
     },
     path_not_utf8},
    {"model_path before adjudication",
     [](Config& c) {
       // Within one record, model_path is written before adjudication, so the path error is
       // reported.
       c.smart_harness = SmartHarnessConfig{.model_path = "\xff"};
       c.smart_harness->adjudication.max_calls = too_large;
     },
     path_not_utf8},
};

// Only EXPECT is used, so every entry is checked even after one fails, and each failure carries
// its label.
TEST(WriteBack, Failures) {
  for (const Failure& failure : failures) {
    Config config = default_configuration();
    failure.set(config);
    auto written = config_to_toml_table(config);
    // Both branches of the conditional are std::string, and error() is read only when there is no
    // value.
    EXPECT_EQ(written ? std::string("ok") : written.error().message, failure.message) << failure.what;
  }
}

}  // namespace
}  // namespace vorn::core::config
