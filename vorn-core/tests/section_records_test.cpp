// The small machine and agent sections on both paths: the lifecycle's phase
// commands, the tool output limits and tool exposure, the shell and the
// memory settings; their defaults, their words, their failures and what the
// write-back keeps of them.

#include <gtest/gtest.h>

#include <optional>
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
using testing::config_on_text_path;

// Tests the lifecycle, tools, tool_exposure, shell and memory sections on both reading paths and
// in write-back. Each section has a Failures test, a table of Case rows run by check_cases, and a
// test of defaults and values whose configurations must read alike on both paths. A third field in
// a row, or a direct config_on_text_path or config_on_table_path call, marks where the paths
// differ. In every section, surplus positional elements are dropped on the document path and
// refused on the table path. phase_keys lists the lifecycle keys in the order the unknown-field
// message gives them, which is also the positional order.
constexpr const char* phase_keys = "one of `setup`, `format`, `lint`, `test`, `check`, `clean`";

TEST(LifecycleSection, Failures) {
  // Keys are matched exactly, so `Test` is unknown just as `build` is.
  const std::string unknown_build = std::string("unknown field `build`, expected ") + phase_keys;
  const std::string unknown_test = std::string("unknown field `Test`, expected ") + phase_keys;
  // On the document path a datetime arrives as a table holding this one private key. A datetime
  // for the whole section is therefore reported as an unknown field, and one for a command as a
  // map. The table path sees the date's text instead, which fails for the section but reads as the
  // command `1979-05-27`.
  const std::string datetime_key = std::string("unknown field `$__toml_private_datetime`, expected ") + phase_keys;
  const Case cases[] = {
      {"[lifecycle]\nbuild = \"make\"\n", unknown_build.c_str()},
      {"[lifecycle]\nTest = \"x\"\n", unknown_test.c_str()},
      {"[lifecycle]\ntest = [\"make\", \"test\"]\n", "invalid type: sequence, expected a string"},
      {"[lifecycle]\nlint = 1\n", "invalid type: integer `1`, expected a string"},
      {"lifecycle = \"make\"\n", "invalid type: string \"make\", expected struct PhaseCommands"},
      {"lifecycle = 1979-05-27\n", datetime_key.c_str(),
       "invalid type: string \"1979-05-27\", expected struct PhaseCommands"},
      {"[lifecycle]\ntest = 1979-05-27\n", "invalid type: map, expected a string", "ok"},
      {"lifecycle = [\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\"]\n", "ok",
       "invalid length 7, expected fewer elements in array"},
      {"lifecycle = [\"a\", 2]\n", "invalid type: integer `2`, expected a string"},
  };
  // The seven-element row passes on the document path only because the seventh element is dropped
  // there.
  check_cases(cases);
}

TEST(LifecycleSection, CommandsAreHeldAsWritten) {
  // An absent section stays empty, while an empty table or an empty array gives a PhaseCommands
  // with every command unset.
  EXPECT_FALSE(config_on_both_paths("").lifecycle.has_value());
  EXPECT_EQ(config_on_both_paths("[lifecycle]\n").lifecycle, PhaseCommands{});
  EXPECT_EQ(config_on_both_paths("lifecycle = []\n").lifecycle, PhaseCommands{});
  // The empty setup command is kept as set, not dropped; the fields run setup, format, lint, test,
  // check, clean.
  EXPECT_EQ(config_on_both_paths("[lifecycle]\ntest = \"make test\"\nsetup = \"\"\n").lifecycle,
            (PhaseCommands{"", std::nullopt, std::nullopt, "make test", std::nullopt, std::nullopt}));
  // Array elements fill the phases from setup onward, and the rest stay unset.
  EXPECT_EQ(config_on_both_paths("lifecycle = [\"./setup.sh\", \"fmt\"]\n").lifecycle,
            (PhaseCommands{"./setup.sh", "fmt", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // The document path keeps the first six elements and drops the seventh.
  EXPECT_EQ(config_on_text_path("lifecycle = [\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\"]\n")->lifecycle,
            (PhaseCommands{"a", "b", "c", "d", "e", "f"}));
  // The table path reads the date as its text.
  EXPECT_EQ(config_on_table_path("[lifecycle]\ncheck = 1979-05-27\n")->lifecycle->check, "1979-05-27");
}

// schema_budget_pct is a u16, so 70000 is above 65535 and -1 is below 0. Profile words are lower
// case, so `Full` is refused. A number where a word is expected gives a different message on each
// path.
TEST(ToolSections, Failures) {
  const Case cases[] = {
      {"[tool_exposure]\nschema_budget_pct = 70000\n", "invalid value: integer `70000`, expected u16"},
      {"[tool_exposure]\nschema_budget_pct = -1\n", "invalid value: integer `-1`, expected u16"},
      {"[tool_exposure]\nprofile = \"Full\"\n", "unknown variant `Full`, expected one of `full`, `auto`, `minimal`"},
      {"[tool_exposure]\nprofile = 1\n", "wanted string or table", "invalid type: unit variant, expected string only"},
      {"[tool_exposure]\nsupports_dynamic_catalog = \"no\"\n", "invalid type: string \"no\", expected a boolean"},
      {"[tool_exposure]\nmax_initial_tools = 1.0\n", "invalid type: floating point `1.0`, expected usize"},
      {"tool_exposure = 5\n", "invalid type: integer `5`, expected struct ToolExposureConfig"},
      {"tool_exposure = [\"full\", 1, 2, true, 5]\n", "ok", "invalid length 5, expected fewer elements in array"},
      {"[tools]\nmax_output_tokens = -1\n", "invalid value: integer `-1`, expected usize"},
      {"[tools]\noutput_head_tokens = \"1\"\n", "invalid type: string \"1\", expected usize"},
      {"tools = [1, 2, 3, 4]\n", "ok", "invalid length 4, expected fewer elements in array"},
      {"tools = \"x\"\n", "invalid type: string \"x\", expected struct ToolsConfig"},
  };
  check_cases(cases);
}

TEST(ToolSections, DefaultsAndValues) {
  // Empty section tables give the defaults. For tools these are 10000 for max_output_tokens, 1500
  // for output_head_tokens and 3 for the third field. For tool_exposure they are the full profile,
  // a budget of 15, 0 initial tools and the dynamic catalog on.
  const Config empty = config_on_both_paths("[tools]\n[tool_exposure]\n");
  EXPECT_EQ(empty.tools, (ToolsConfig{10000, 1500, 3}));
  EXPECT_EQ(empty.tool_exposure, (ToolExposureConfig{ToolExposureProfile::full, 15, 0, true}));
  // With neither section in the text, both stay empty.
  const Config absent = config_on_both_paths("");
  EXPECT_FALSE(absent.tools || absent.tool_exposure);

  // One positional element sets max_output_tokens, and the others keep their defaults.
  EXPECT_EQ(config_on_both_paths("tools = [20000]\n").tools, (ToolsConfig{20000, 1500, 3}));
  EXPECT_EQ(config_on_text_path("tools = [1, 2, 3, 4]\n")->tools, (ToolsConfig{1, 2, 3}));
  // The unknown key `extra` is ignored, and a head limit larger than the maximum reads as given.
  const Config limits =
      config_on_both_paths("[tools]\nextra = \"x\"\noutput_head_tokens = 20000\nmax_output_tokens = 0\n");
  EXPECT_EQ(limits.tools, (ToolsConfig{0, 20000, 3}));
  const Config given = config_on_both_paths(
      "[tool_exposure]\nprofile = \"minimal\"\nschema_budget_pct = 250\nsupports_dynamic_catalog = false\n"
      "max_initial_tools = 12\n");
  EXPECT_EQ(given.tool_exposure, (ToolExposureConfig{ToolExposureProfile::minimal, 250, 12, false}));
  // A profile may be a one-key table such as `{ auto = [] }`, which reads as automatic; 65535, the
  // largest u16, is accepted.
  EXPECT_EQ(config_on_both_paths("tool_exposure = [{ auto = [] }, 65535]\n").tool_exposure,
            (ToolExposureConfig{ToolExposureProfile::automatic, 65535, 0, true}));
}

// Engine words are matched exactly, with a hyphen in `safe-subset`. The table form needs exactly
// one key, and its value must be an empty table or an empty array. A datetime for the whole
// section reads on the document path and fails on the table path.
TEST(ShellSection, Failures) {
  const char* engines = "one of `safe-subset`, `host`, `brush`";
  const std::string brush = std::string("unknown variant `Brush`, expected ") + engines;
  const std::string underscore = std::string("unknown variant `safe_subset`, expected ") + engines;
  const Case cases[] = {
      {"[shell]\nengine = \"Brush\"\n", brush.c_str()},
      {"[shell]\nengine = \"safe_subset\"\n", underscore.c_str()},
      {"[shell]\nengine = {}\n", "wanted exactly 1 element, found 0 elements"},
      {"[shell]\nengine = { host = {}, brush = {} }\n", "wanted exactly 1 element, more than 1 element"},
      {"[shell]\nengine = { host = { a = 1 } }\n", "expected empty table"},
      {"[shell]\nengine = { host = [1] }\n", "expected empty array"},
      {"[shell]\nengine = { host = \"x\" }\n", "expected table, found string"},
      {"[shell]\nengine = 1\n", "wanted string or table", "invalid type: unit variant, expected string only"},
      {"[shell]\nwindows_cmd = \"no\"\n", "invalid type: string \"no\", expected a boolean"},
      {"[shell]\nenv_passthrough = [\"PATH\", 1]\n", "invalid type: integer `1`, expected a string"},
      {"[shell]\nenv_passthrough = \"PATH\"\n", "invalid type: string \"PATH\", expected a sequence"},
      {"shell = 1.5\n", "invalid type: floating point `1.5`, expected struct ShellConfig"},
      {"shell = 1979-05-27\n", "ok", "invalid type: string \"1979-05-27\", expected struct ShellConfig"},
      {"shell = [true, \"host\", [], 4]\n", "ok", "invalid length 4, expected fewer elements in array"},
  };
  check_cases(cases);
}

// An unknown key such as `timeout` is ignored, so the section reads with every field unset.
TEST(ShellSection, AbsentKeysStayNone) {
  EXPECT_FALSE(config_on_both_paths("").shell.has_value());
  EXPECT_EQ(config_on_both_paths("[shell]\ntimeout = 5\n").shell, ShellConfig{});
  EXPECT_EQ(config_on_text_path("shell = 1979-05-27\n")->shell, ShellConfig{});
  // The word, the one-key empty table and the one-key empty array all select the host engine.
  for (const char* engine : {"\"host\"", "{ host = {} }", "{ host = [] }"}) {
    const Config config = config_on_both_paths(std::string("[shell]\nengine = ") + engine + "\n");
    EXPECT_EQ(config.shell->engine, ShellEngine::host) << engine;
  }
  // The fields run windows_cmd, engine, env_passthrough; an empty passthrough list stays set
  // rather than unset.
  EXPECT_EQ(config_on_both_paths("[shell]\nwindows_cmd = false\nenv_passthrough = []\n").shell,
            (ShellConfig{false, std::nullopt, std::vector<std::string>{}}));
  // The passthrough list keeps its empty entries and its repeats, in order.
  EXPECT_EQ(config_on_both_paths("shell = [true, \"safe-subset\", [\"PATH\", \"\", \"PATH\"]]\n").shell,
            (ShellConfig{true, ShellEngine::safe_subset, std::vector<std::string>{"PATH", "", "PATH"}}));
  // A single element sets only windows_cmd; the engine and the passthrough list stay unset.
  EXPECT_EQ(config_on_both_paths("shell = [false]\n").shell, (ShellConfig{false, std::nullopt, std::nullopt}));
}

// Provider words use underscores and are matched exactly. Disclosure takes only `frozen` or
// `index`, so the empty word is refused. context_tokens is a u32, and 4294967296 is 2^32, one past
// its largest value.
TEST(MemorySection, Failures) {
  const Case cases[] = {
      {"[memory]\nprovider = \"Rolling_window\"\n",
       "unknown variant `Rolling_window`, expected one of `rolling_window`, `token_budget`, `summarizing`"},
      {"[memory]\nprovider = \"rolling-window\"\n",
       "unknown variant `rolling-window`, expected one of `rolling_window`, `token_budget`, `summarizing`"},
      {"[memory]\ndisclosure = \"\"\n", "unknown variant ``, expected `frozen` or `index`"},
      {"[memory]\ndisclosure = true\n", "wanted string or table", "invalid type: unit variant, expected string only"},
      {"[memory]\ncontext_tokens = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"[memory]\nwindow = -1\n", "invalid value: integer `-1`, expected usize"},
      {"[memory]\nnote_nudge_interval = \"10\"\n", "invalid type: string \"10\", expected usize"},
      {"[memory]\nsoul_file = 1\n", "invalid type: integer `1`, expected a string"},
      {"[memory]\nextract_notes_on_close = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"memory = \"x\"\n", "invalid type: string \"x\", expected struct MemoryConfig"},
      {"memory = 1979-05-27\n", "ok", "invalid type: string \"1979-05-27\", expected struct MemoryConfig"},
      {"memory = [\"token_budget\", 5, 0, \"s\", 1, true, \"index\", 8]\n", "ok",
       "invalid length 8, expected fewer elements in array"},
  };
  check_cases(cases);
}

// The fields run provider, window, context_tokens, soul_file, note_nudge_interval,
// extract_notes_on_close, disclosure, the same order the positional form uses.
TEST(MemorySection, DefaultsAndValues) {
  const MemoryConfig defaults{MemoryProvider::rolling_window, 20, std::nullopt, std::nullopt, 10, false,
                              MemoryDisclosure::frozen};
  EXPECT_FALSE(config_on_both_paths("").memory.has_value());
  EXPECT_EQ(config_on_both_paths("[memory]\n").memory, defaults);
  // On the document path a datetime for the section reads as an empty section, which gives the
  // defaults.
  EXPECT_EQ(config_on_text_path("memory = 1979-05-27\n")->memory, defaults);

  MemoryConfig summarizing = defaults;
  summarizing.provider = MemoryProvider::summarizing;
  // An unknown key is ignored whatever its value.
  EXPECT_EQ(config_on_both_paths("[memory]\nprovider = \"summarizing\"\nnot_a_field = [1, 2]\n").memory, summarizing);

  MemoryConfig positional = defaults;
  positional.provider = MemoryProvider::token_budget;
  positional.window = 5;
  // Two elements set provider and window, and every other field takes the same default as in an
  // empty section.
  EXPECT_EQ(config_on_both_paths("memory = [\"token_budget\", 5]\n").memory, positional);

  // Zeros and the empty soul file are kept as given rather than replaced by defaults.
  const MemoryConfig full{MemoryProvider::token_budget, 0, 0, "", 0, true, MemoryDisclosure::index};
  const Config given = config_on_both_paths(
      "[memory]\nprovider = { token_budget = {} }\nwindow = 0\ncontext_tokens = 0\nsoul_file = \"\"\n"
      "note_nudge_interval = 0\nextract_notes_on_close = true\ndisclosure = \"index\"\n");
  EXPECT_EQ(given.memory, full);
  // On the document path the eighth element is dropped.
  EXPECT_EQ(config_on_text_path("memory = [\"token_budget\", 0, 0, \"\", 0, true, \"index\", 8]\n")->memory, full);
}

TEST(MemorySection, FirstFailingKeyInByteOrder) {
  // `provider` sorts before `window`, whatever their order in the file.
  const char* text = "[memory]\nwindow = \"x\"\nprovider = 1\n";
  // Both keys fail, but only `provider` is reported. The document path renders the source line
  // with a caret at column 12, the first byte after the 11 bytes of `provider = `.
  EXPECT_EQ(config_on_text_path(text).error(),
            "TOML parse error at line 3, column 12\n"
            "  |\n"
            "3 | provider = 1\n"
            "  |            ^\n"
            "wanted string or table\n");
  // The table path has no source text, so it gives the message followed by the dotted key path.
  EXPECT_EQ(config_on_table_path(text).error(),
            "invalid type: unit variant, expected string only\nin `memory.provider`\n");
}

TEST(SectionRecords, WriteBack) {
  Config config;
  config.lifecycle = PhaseCommands{"", std::nullopt, std::nullopt, "make test", std::nullopt, std::nullopt};
  // A default-built ToolsConfig writes all three of its keys.
  config.tools = ToolsConfig{};
  config.tool_exposure = ToolExposureConfig{ToolExposureProfile::automatic, 250, 0, false};
  // windows_cmd is unset, so only engine and env_passthrough are written.
  config.shell = ShellConfig{std::nullopt, ShellEngine::safe_subset, std::vector<std::string>{}};
  // A default-built MemoryConfig writes the same values that an empty [memory] table reads as.
  config.memory = MemoryConfig{};
  auto table = config_to_toml_table(config);
  ASSERT_TRUE(table.has_value()) << table.error().message;

  // Only the commands that are set; the empty command is set.
  EXPECT_EQ(table->at("lifecycle"),
            toml::Value(toml::Table{{"setup", toml::Value("")}, {"test", toml::Value("make test")}}));
  EXPECT_EQ(table->at("tools").as_table().size(), 3u);
  // The automatic profile is written as its word `auto`, and all four keys appear even where they
  // hold zero or false.
  EXPECT_EQ(table->at("tool_exposure"), toml::Value(toml::Table{
                                            {"profile", toml::Value("auto")},
                                            {"schema_budget_pct", toml::Value(250)},
                                            {"max_initial_tools", toml::Value(0)},
                                            {"supports_dynamic_catalog", toml::Value(false)},
                                        }));
  EXPECT_EQ(table->at("shell"), toml::Value(toml::Table{{"engine", toml::Value("safe-subset")},
                                                        {"env_passthrough", toml::Value(toml::Array{})}}));
  // The absent token count and soul file are left out; every other key is written.
  EXPECT_EQ(table->at("memory"), toml::Value(toml::Table{
                                     {"provider", toml::Value("rolling_window")},
                                     {"window", toml::Value(20)},
                                     {"note_nudge_interval", toml::Value(10)},
                                     {"extract_notes_on_close", toml::Value(false)},
                                     {"disclosure", toml::Value("frozen")},
                                 }));

  // Reading the written table back must give the whole configuration, unset fields included.
  auto reread = testing::config_from_value(toml::Value(*table));
  ASSERT_TRUE(reread.has_value()) << reread.error().display();
  EXPECT_EQ(*reread, config);
}

}  // namespace
}  // namespace vorn::core::config
