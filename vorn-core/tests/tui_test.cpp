// `[tui]` and its `permissions` table on both paths: the defaults, the
// positional form, the words of the interface, the two rules on permission
// decisions, and the write-back.

#include <gtest/gtest.h>

#include <string>

#include "vorn-core/src/config/reader.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

using testing::Case;
using testing::check_cases;
using testing::config_on_table_path;
using testing::config_on_text_path;

// Three empty forms must each equal TuiConfig{} on both paths: a header, an empty positional
// array, and a header with an empty inline permissions table. The per-field checks then pin each
// default, so a change to one default names the field that moved.
TEST(Tui, EmptyTableAndEmptyArrayGiveTheDefaults) {
  for (const char* text : {"[tui]\n", "tui = []\n", "[tui]\npermissions = {}\n"}) {
    for (const auto& config : {config_on_text_path(text), config_on_table_path(text)}) {
      ASSERT_TRUE(config.has_value()) << config.error();
      ASSERT_TRUE(config->tui.has_value()) << text;
      const TuiConfig& tui = *config->tui;
      EXPECT_EQ(tui, TuiConfig{}) << text;
      EXPECT_EQ(tui.edit_mode, EditMode::nano);
      EXPECT_EQ(tui.thinking, ThinkingDisplay::fold);
      EXPECT_EQ(tui.footer, DisplayToggle::automatic);
      EXPECT_EQ(tui.color, ColorMode::automatic);
      EXPECT_EQ(tui.keep_alive, "5m");
      EXPECT_FALSE(tui.gutter.has_value());
      EXPECT_EQ(tui.tool_output_lines, 20u);
      EXPECT_EQ(tui.time_marker_secs, 300u);
      EXPECT_EQ(tui.inference_timeout_secs, 120u);
      EXPECT_TRUE(tui.sanitize_mcp_server_names);
      // Bang escapes and shell commands default to on, while shell mutations default to off.
      EXPECT_TRUE(tui.allow_bang_escape && tui.allow_shell_commands && !tui.allow_shell_mutations);
      EXPECT_EQ(tui.permissions.preset, PresetLevel::workspace_dev);
      EXPECT_TRUE(tui.permissions.extra_exec.empty() && tui.permissions.net.empty());
      EXPECT_FALSE(tui.permissions.prompt);
      // prompt_default has no default value, whereas mcp_net_prompt_default defaults to
      // allow_once.
      EXPECT_FALSE(tui.permissions.prompt_default.has_value());
      EXPECT_EQ(tui.permissions.mcp_net_prompt_default, PermissionDecision::allow_once);
    }
  }
  // Without any [tui] text the section is absent, not defaulted.
  EXPECT_FALSE(config_on_text_path("")->tui.has_value());
}

TEST(Tui, ValuesAndTheirFailures) {
  // Integer fields are bounded by their type. gutter is a u16 and accepts 65535 but not 70000 or
  // -1. num_ctx is a u32 and refuses 4294967296, one past its maximum. A float such as 2.0 is
  // refused for a usize even though it is whole. Because `color` sorts before `thinking`, a bad
  // color is reported even when the other key is also wrong. The 34-element positional array has
  // one more element than the 33 the form holds, so only the table path refuses it.
  const Case cases[] = {
      {"[tui]\ngutter = 70000\n", "invalid value: integer `70000`, expected u16"},
      {"[tui]\ngutter = -1\n", "invalid value: integer `-1`, expected u16"},
      {"[tui]\ngutter = 65535\n", "ok"},
      {"[tui]\nspill_lines = -1\n", "invalid value: integer `-1`, expected usize"},
      {"[tui]\ntime_marker_secs = -1\n", "invalid value: integer `-1`, expected u64"},
      {"[tui]\nnum_ctx = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"[tui]\ntool_output_lines = 2.0\n", "invalid type: floating point `2.0`, expected usize"},
      {"[tui]\nkeep_alive = 5\n", "invalid type: integer `5`, expected a string"},
      {"[tui]\nkeep_alive = \"\"\n", "ok"},
      {"[tui]\ndebug = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"[tui]\nmcp_allow_insecure_hosts = \"h\"\n", "invalid type: string \"h\", expected a sequence"},
      {"[tui]\nmcp_allow_insecure_hosts = [\"h\", 1]\n", "invalid type: integer `1`, expected a string"},
      // The first failing key in byte order wins: color before spill_lines,
      // color before thinking.
      {"[tui]\nspill_lines = -1\ncolor = \"blue\"\n",
       "unknown variant `blue`, expected one of `auto`, `always`, `never`, `minimal`, `inverted`, `dark`, `light`, "
       "`mono`"},
      {"[tui]\nthinking = 3\ncolor = true\n", "wanted string or table",
       "invalid type: unit variant, expected string only"},
      {"[tui]\nthinking = \"on\"\n", "unknown variant `on`, expected one of `stream`, `fold`, `off`"},
      {"[tui]\nthinking = \"Stream\"\n", "unknown variant `Stream`, expected one of `stream`, `fold`, `off`"},
      {"[tui]\nedit_mode = \"vim\"\n", "unknown variant `vim`, expected one of `emacs`, `vi`, `nano`"},
      {"[tui]\nfooter = \"always\"\n", "unknown variant `always`, expected one of `auto`, `on`, `off`"},
      // Unknown keys are ignored, whatever they hold.
      {"[tui]\ncolour = \"dark\"\nextra = { a = [1, \"b\"] }\n", "ok"},
      {"tui = 5\n", "invalid type: integer `5`, expected struct TuiConfig"},
      {"tui = 1979-05-27\n", "ok", "invalid type: string \"1979-05-27\", expected struct TuiConfig"},
      {"tui = [\"p\", false, false, \"nano\", \"k\", 1, \"auto\", \"auto\", \"fold\", 1, 1, 1, 1, 1, 1, false, {}, "
       "true, true, \"c\", 1, true, 1, 1, \"1m\", \"auto\", 1, 1, true, [], true, true, false, \"surplus\"]\n",
       "ok", "invalid length 34, expected fewer elements in array"},
  };
  check_cases(cases);

  // A toggle can be given in table form, so `markdown = { on = {} }` reads as DisplayToggle::on. A
  // zero given for an optional count or width is stored as a present zero, not as unset.
  auto read = config_on_table_path(
      "[tui]\nfooter = \"on\"\nmarkdown = { on = {} }\nnum_ctx = 0\nmid_loop_trim_tokens = 0\ngutter = 0\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->tui->footer, DisplayToggle::on);
  EXPECT_EQ(read->tui->markdown, DisplayToggle::on);
  EXPECT_EQ(read->tui->num_ctx, std::optional<std::uint32_t>(0));
  EXPECT_EQ(read->tui->mid_loop_trim_tokens, std::optional<std::uint64_t>(0));
  EXPECT_EQ(read->tui->gutter, std::optional<std::uint16_t>(0));

  // In the positional form the first element is prompt and the second is no_splash.
  auto positional = config_on_text_path("tui = [\"hello\", true]\n");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  TuiConfig expected;
  expected.prompt = "hello";
  expected.no_splash = true;
  EXPECT_EQ(positional->tui, expected);
}

// Permission decisions follow two rules beyond the word list: prompt_default accepts only
// allow_once or deny, and mcp_net_prompt_default accepts any decision except back and exit. A
// refused word fails by its rule whether it is given as a string or in table form. An unknown word
// fails as an unknown variant before either rule is applied.
TEST(Tui, PermissionDecisions) {
  // The positional permissions order is preset, extra_exec, net, prompt, prompt_default,
  // mcp_net_prompt_default, so the rules apply at the fifth and sixth elements. A seventh element
  // passes the text path and is refused by the table path.
  const Case cases[] = {
      {"[tui.permissions]\nprompt_default = \"deny\"\n", "ok"},
      {"[tui.permissions]\nprompt_default = \"allow_once\"\n", "ok"},
      {"[tui.permissions]\nprompt_default = \"allow_session\"\n", "prompt_default must be allow_once or deny"},
      {"[tui.permissions]\nprompt_default = { deny_always = {} }\n", "prompt_default must be allow_once or deny"},
      {"[tui.permissions]\nprompt_default = \"maybe\"\n",
       "unknown variant `maybe`, expected one of `allow_once`, `allow_session`, `allow_permanent`, `deny`, "
       "`deny_always`, `deny_permanent`, `back`, `exit`"},
      {"[tui.permissions]\nmcp_net_prompt_default = \"deny_permanent\"\n", "ok"},
      {"[tui.permissions]\nmcp_net_prompt_default = \"exit\"\n",
       "mcp_net_prompt_default must name a permission decision, not back or exit"},
      {"[tui.permissions]\nmcp_net_prompt_default = { back = [] }\n",
       "mcp_net_prompt_default must name a permission decision, not back or exit"},
      // The rules hold in the positional form too, at the fifth and sixth
      // values.
      {"[tui]\npermissions = [\"read_only\", [], [], false, \"allow_permanent\"]\n",
       "prompt_default must be allow_once or deny"},
      {"[tui]\npermissions = [\"read_only\", [], [], false, \"deny\", \"back\"]\n",
       "mcp_net_prompt_default must name a permission decision, not back or exit"},
      {"[tui]\npermissions = [\"read_only\", [], [], false, \"deny\", \"deny\", 7]\n", "ok",
       "invalid length 7, expected fewer elements in array"},
      {"[tui.permissions]\npreset = \"Read_only\"\n",
       "unknown variant `Read_only`, expected one of `read_only`, `workspace_edit`, `workspace_dev`, "
       "`workspace_full_access`, `full_access`, `custom`"},
      {"[tui.permissions]\nprompt = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"[tui.permissions]\nextra_exec = [true]\n", "invalid type: boolean `true`, expected a string"},
      {"[tui.permissions]\nother = { x = 1 }\n", "ok"},
      {"[tui]\npermissions = \"all\"\n", "invalid type: string \"all\", expected struct ToolPermissions"},
  };
  check_cases(cases);

  // A refused decision is shown at its value, with the whole key path.
  const char* refused = "[tui.permissions]\nprompt_default = \"allow_session\"\n";
  // `prompt_default = ` is 17 bytes, so the value starts at column 18, and the carets cover all 15
  // bytes of the quoted word. The table path has no source positions, so it names the full key
  // path instead.
  EXPECT_EQ(config_on_text_path(refused).error(),
            "TOML parse error at line 2, column 18\n"
            "  |\n"
            "2 | prompt_default = \"allow_session\"\n"
            "  |                  ^^^^^^^^^^^^^^^\n"
            "prompt_default must be allow_once or deny\n");
  EXPECT_EQ(config_on_table_path(refused).error(),
            "prompt_default must be allow_once or deny\nin `tui.permissions.prompt_default`\n");

  // net keeps its given order and its duplicate, "b", "a", "b", unlike a CaveatScope's only list,
  // which reads sorted and deduplicated.
  auto read = config_on_text_path(
      "[tui.permissions]\npreset = \"full_access\"\nnet = [\"b\", \"a\", \"b\"]\nprompt_default = \"deny\"\n"
      "mcp_net_prompt_default = \"deny_permanent\"\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->tui->permissions,
            (ToolPermissions{PresetLevel::full_access, {}, {"b", "a", "b"}, false, PermissionDecision::deny,
                             PermissionDecision::deny_permanent}));
}

// Writing a default section gives 23 top-level keys. Of its permissions, only preset, prompt and
// mcp_net_prompt_default are written; the unset prompt_default and the empty lists are left out.
TEST(Tui, WriteBack) {
  Config config;
  config.tui = TuiConfig{};
  auto written = config_to_toml_table(config);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  const toml::Table& tui = written->at("tui").as_table();
  // The default section writes the 23 keys that are never left out; the
  // default permissions three; absent optional keys and empty lists none.
  EXPECT_EQ(tui.size(), 23u);
  EXPECT_EQ(tui.find("mcp_allow_insecure_hosts"), tui.end());
  EXPECT_EQ(tui.at("permissions"), toml::Value(toml::Table{
                                       {"preset", toml::Value("workspace_dev")},
                                       {"prompt", toml::Value(false)},
                                       {"mcp_net_prompt_default", toml::Value("allow_once")},
                                   }));
  EXPECT_EQ(tui.find("gutter"), tui.end());
  // `prompt` has no default value, so an unset prompt writes no key.
  EXPECT_EQ(tui.find("prompt"), tui.end());
  EXPECT_EQ(tui.at("color"), toml::Value("auto"));
  EXPECT_EQ(tui.at("thinking"), toml::Value("fold"));
  EXPECT_EQ(tui.at("keep_alive"), toml::Value("5m"));

  // Each field changed here is one that the default write leaves out, so the round trip checks
  // that the writer emits them once they are set.
  config.tui->gutter = 4;
  config.tui->edit_mode = EditMode::vi;
  config.tui->permissions.extra_exec = {"make"};
  config.tui->permissions.prompt_default = PermissionDecision::deny;
  config.tui->mcp_allow_insecure_hosts = {"h"};
  auto table = config_to_toml_table(config);
  ASSERT_TRUE(table.has_value());
  testing::expect_reads_back(*table, config);
}

}  // namespace
}  // namespace vorn::core::config
