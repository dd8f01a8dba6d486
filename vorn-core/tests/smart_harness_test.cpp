// `[smart_harness]` with its backend reference and adjudication settings, the
// built-in adjudication protocol behind their defaults, and `[intake]`, which
// holds a backend reference too: both paths, the refused keys, the positional
// forms and the write-back.

#include <gtest/gtest.h>

#include <cstdint>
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

// adjudication_protocol() parses the built-in protocol document. This check pins the document's
// byte length and each decoded value. It then requires that adjudication_protocol_defaults() and
// check_adjudication_protocol() agree with that same parse. Any edit to the embedded text, even to
// whitespace, therefore has to be matched by the sizes and prefixes below.
TEST(AdjudicationProtocol, TheBuiltInDocumentReads) {
  // The length 2590 pins the document to the byte, so this line fails first whenever the embedded
  // text changes.
  EXPECT_EQ(adjudication_protocol_document.size(), 2590u);
  const auto& protocol = adjudication_protocol();
  // A failed parse prints its message and stops the check before `*protocol` is dereferenced
  // below.
  ASSERT_TRUE(protocol.has_value()) << protocol.error().message();
  const AdjudicationSettings& settings = *protocol;
  // DocumentRules shows that the protocol reader ignores composition_enabled. So false and 262144
  // are values the settings hold without the document giving them.
  EXPECT_FALSE(settings.composition_enabled);
  EXPECT_EQ(settings.composition_max_bytes, 262144u);
  EXPECT_EQ(settings.timeout_ms, 30000u);
  EXPECT_EQ(settings.max_calls, 64u);
  EXPECT_EQ(settings.total_timeout_ms, 60000u);
  EXPECT_EQ(settings.max_input_bytes, 65536u);
  EXPECT_EQ(settings.max_output_bytes, 8192u);
  EXPECT_EQ(settings.max_output_tokens, 4096u);
  EXPECT_EQ(settings.initial_tool_bytes, 512u);
  // The system instruction is empty by default, yet WriteBack still writes it as an empty string
  // rather than leaving it out.
  EXPECT_EQ(settings.system_instruction, "");
  // The newline after an opening triple quote is not part of a text.
  EXPECT_EQ(settings.instruction.size(), 1236u);
  // With only the size, a prefix and a suffix compared, an edit in the middle of the 1236-byte
  // instruction is caught only when it changes the length.
  EXPECT_TRUE(settings.instruction.starts_with("Classify the recorded model reply as one exact JSON string: "
                                               "\"answer\", \"narration\", or \"question\".\n"));
  EXPECT_TRUE(settings.instruction.ends_with("not overall task success.\n"));
  EXPECT_EQ(settings.navigation_instruction.size(), 771u);
  EXPECT_TRUE(settings.navigation_instruction.starts_with("Choose relevant source material"));
  EXPECT_TRUE(settings.navigation_instruction.ends_with("Never invent a CID.\n"));
  EXPECT_EQ(settings.nudge.size(), 360u);
  EXPECT_TRUE(settings.nudge.starts_with("The requested work is still unfinished."));
  // Unlike the two instructions, which each end in a newline, the 360-byte nudge contains no
  // newline at all.
  EXPECT_EQ(settings.nudge.find('\n'), std::string::npos);
  // Both names must give the same settings, because the harness checks below compare against
  // either one.
  EXPECT_EQ(adjudication_protocol_defaults(), settings);
  EXPECT_TRUE(check_adjudication_protocol().has_value());
}

// read_adjudication_protocol reads a standalone protocol document. This shows which of its keys
// are required and which keys it passes over.
TEST(AdjudicationProtocol, DocumentRules) {
  // The seven limits get the distinct values 1 to 7, so the aggregate comparison below proves that
  // each one lands in its own field.
  const std::string limits =
      "timeout_ms = 1\nmax_calls = 2\ntotal_timeout_ms = 3\nmax_input_bytes = 4\nmax_output_bytes = 5\n"
      "max_output_tokens = 6\ninitial_tool_bytes = 7\n";
  const std::string texts = "instruction = \"i\"\nnavigation_instruction = \"n\"\nnudge = \"u\"\n";
  // composition_enabled and the unknown key `other` are appended to show that the read succeeds
  // and neither value is taken.
  auto read = read_adjudication_protocol(limits + texts + "composition_enabled = true\nother = 1\n");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // Only the protocol's own keys are taken; the composition settings stay.
  EXPECT_EQ(*read, (AdjudicationSettings{false, 262144, 1, 2, 3, 4, 5, 6, 7, "", "i", "n", "u"}));

  // The first missing field reported follows the field order. An empty document names timeout_ms,
  // the limits alone name instruction, and the limits with two texts name nudge. A value of the
  // wrong type is reported as such, even when the texts are present.
  const std::pair<std::string, const char*> failures[] = {
      {"", "missing field `timeout_ms`"},
      {limits, "missing field `instruction`"},
      {limits + "instruction = \"i\"\nnavigation_instruction = \"n\"\n", "missing field `nudge`"},
      {"timeout_ms = \"soon\"\n" + texts, "invalid type: string \"soon\", expected u64"},
  };
  for (const auto& [document, message] : failures) {
    auto failed = read_adjudication_protocol(document);
    ASSERT_FALSE(failed.has_value()) << document;
    EXPECT_EQ(message_of(failed.error().display()), message) << document;
  }
}

// Three spellings of an empty section must each produce a present section holding every default,
// on both the text and the table path: a bare header, an empty positional array, and a header for
// only the nested adjudication table.
TEST(SmartHarness, EmptyTableGivesTheDefaults) {
  // The third form brings smart_harness into being only through its subtable, and the section
  // still counts as given.
  for (const char* text : {"[smart_harness]\n", "smart_harness = []\n", "[smart_harness.adjudication]\n"}) {
    for (const auto& config : {config_on_text_path(text), config_on_table_path(text)}) {
      ASSERT_TRUE(config.has_value()) << config.error();
      ASSERT_TRUE(config->smart_harness.has_value()) << text;
      const SmartHarnessConfig& harness = *config->smart_harness;
      EXPECT_FALSE(harness.enabled);
      // None of the five optional references or paths is set by an empty section.
      EXPECT_FALSE(harness.frame_dir || harness.backend || harness.device || harness.model || harness.model_path);
      EXPECT_EQ(harness.adjudication, *adjudication_protocol());
      // The budgets are gathered into one vector so a mismatch reports the whole list. In order
      // they are 64 catalog entries, 4194304 fetched bytes, 32 dereferences, 8 navigation calls, 2
      // retries, 30000 ms elapsed, 100000 history nodes, 67108864 record bytes and 16384 slice
      // bytes.
      const std::uint64_t budgets[] = {harness.max_catalog_entries,  harness.max_fetched_bytes,
                                       harness.max_dereferences,     harness.max_navigation_calls,
                                       harness.max_retries,          harness.max_elapsed_ms,
                                       harness.max_history_nodes,    harness.max_record_bytes,
                                       harness.max_slice_bytes};
      EXPECT_EQ(std::vector<std::uint64_t>(std::begin(budgets), std::end(budgets)),
                (std::vector<std::uint64_t>{64, 4194304, 32, 8, 2, 30000, 100000, 67108864, 16384}));
    }
  }
  // An empty document leaves the section absent, unlike the empty tables above, which make it
  // present.
  EXPECT_FALSE(config_on_table_path("")->smart_harness.has_value());
}

TEST(SmartHarness, ValuesAndTheirFailures) {
  // Where a case has a third string, the two paths disagree. A date-time for `device` reaches the
  // text path as a map but is taken as text on the table path. A positional array one element
  // longer than the fields (17 for the harness's 16, 14 for adjudication's 13, 6 for the backend's
  // 5) passes the text path and is refused by the table path. max_output_tokens accepts up to
  // 4294967295, the largest u32, and refuses one more.
  const Case cases[] = {
      {"[smart_harness]\nmax_retrie = 1\n",
       "unknown field `max_retrie`, expected one of `enabled`, `frame_dir`, `backend`, `device`, `model`, "
       "`model_path`, `adjudication`, `max_catalog_entries`, `max_fetched_bytes`, `max_dereferences`, "
       "`max_navigation_calls`, `max_retries`, `max_elapsed_ms`, `max_history_nodes`, `max_record_bytes`, "
       "`max_slice_bytes`"},
      // Keys are taken in byte order: an unknown key before `enabled` is
      // reported first, one after it only once `enabled` has read.
      {"[smart_harness]\nenabled = 1\nzzz = 1\n", "invalid type: integer `1`, expected a boolean"},
      {"[smart_harness]\nenabled = 1\naaa = 1\n",
       "unknown field `aaa`, expected one of `enabled`, `frame_dir`, `backend`, `device`, `model`, `model_path`, "
       "`adjudication`, `max_catalog_entries`, `max_fetched_bytes`, `max_dereferences`, `max_navigation_calls`, "
       "`max_retries`, `max_elapsed_ms`, `max_history_nodes`, `max_record_bytes`, `max_slice_bytes`"},
      {"[smart_harness]\nframe_dir = 7\n", "invalid type: integer `7`, expected path string"},
      {"[smart_harness]\nmodel_path = true\n", "invalid type: boolean `true`, expected path string"},
      {"[smart_harness]\nenabled = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"[smart_harness]\nmax_retries = 0\n", "ok"},
      {"[smart_harness]\nmax_retries = -1\n", "invalid value: integer `-1`, expected usize"},
      {"[smart_harness]\nmax_elapsed_ms = -1\n", "invalid value: integer `-1`, expected u64"},
      {"[smart_harness]\ndevice = 1979-05-27\n", "invalid type: map, expected a string", "ok"},
      {"smart_harness = \"on\"\n", "invalid type: string \"on\", expected struct SmartHarnessConfig"},
      {"smart_harness = 1979-05-27\n",
       "unknown field `$__toml_private_datetime`, expected one of `enabled`, `frame_dir`, `backend`, `device`, "
       "`model`, `model_path`, `adjudication`, `max_catalog_entries`, `max_fetched_bytes`, `max_dereferences`, "
       "`max_navigation_calls`, `max_retries`, `max_elapsed_ms`, `max_history_nodes`, `max_record_bytes`, "
       "`max_slice_bytes`",
       "invalid type: string \"1979-05-27\", expected struct SmartHarnessConfig"},
      {"smart_harness = [true, \"f\", {}, \"d\", \"m\", \"p\", {}, 1, 2, 3, 4, 5, 6, 7, 8, 9, \"surplus\"]\n", "ok",
       "invalid length 17, expected fewer elements in array"},
      // The adjudication table.
      {"[smart_harness.adjudication]\nmax_output_tokens = 4294967295\n", "ok"},
      {"[smart_harness.adjudication]\nmax_output_tokens = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32"},
      {"[smart_harness.adjudication]\nmax_calls = \"64\"\n", "invalid type: string \"64\", expected usize"},
      {"[smart_harness.adjudication]\ntimeout_ms = -5\n", "invalid value: integer `-5`, expected u64"},
      {"[smart_harness.adjudication]\nnudge = 1\n", "invalid type: integer `1`, expected a string"},
      {"[smart_harness.adjudication]\nnudgee = \"x\"\n",
       "unknown field `nudgee`, expected one of `composition_enabled`, `composition_max_bytes`, `timeout_ms`, "
       "`max_calls`, `total_timeout_ms`, `max_input_bytes`, `max_output_bytes`, `max_output_tokens`, "
       "`initial_tool_bytes`, `system_instruction`, `instruction`, `navigation_instruction`, `nudge`"},
      {"[smart_harness]\nadjudication = 5\n", "invalid type: integer `5`, expected struct AdjudicationSettings"},
      {"[smart_harness]\nadjudication = [true, 1, 2, 3, 4, 5, 6, 7, 8, \"s\", \"i\", \"n\", \"u\", 0]\n", "ok",
       "invalid length 14, expected fewer elements in array"},
      // The backend reference.
      {"[smart_harness.backend]\nurl = \"x\"\n",
       "unknown field `url`, expected one of `endpoint`, `model`, `kind`, `api_key_env`, `api_key_file`"},
      {"[smart_harness]\nbackend = \"local\"\n", "invalid type: string \"local\", expected struct BackendRef"},
      {"[smart_harness.backend]\nkind = \"Ollama\"\n",
       "unknown variant `Ollama`, expected one of `ollama`, `openai`, `openai-compatible`, `vllm`, `embedded`, "
       "`anthropic`, `claude`"},
      {"[smart_harness.backend]\nendpoint = 5\n", "invalid type: integer `5`, expected a string"},
      {"[smart_harness]\nbackend = [\"e\", \"m\", \"vllm\", \"E\", \"F\", \"surplus\"]\n", "ok",
       "invalid length 6, expected fewer elements in array"},
  };
  check_cases(cases);

  // A key given in the adjudication table replaces its default alone.
  auto timeout = config_on_table_path("[smart_harness.adjudication]\ntimeout_ms = 1000\n");
  ASSERT_TRUE(timeout.has_value()) << timeout.error();
  // The check starts from the defaults and changes only timeout_ms, so it also asserts that every
  // other field kept its built-in value.
  AdjudicationSettings expected = adjudication_protocol_defaults();
  expected.timeout_ms = 1000;
  EXPECT_EQ(timeout->smart_harness->adjudication, expected);
  // composition_enabled, which the protocol document reader ignores, is taken here from the config
  // table. An empty nudge replaces the default rather than falling back to it.
  auto composition = config_on_text_path("[smart_harness.adjudication]\ncomposition_enabled = true\nnudge = \"\"\n");
  ASSERT_TRUE(composition.has_value()) << composition.error();
  EXPECT_TRUE(composition->smart_harness->adjudication.composition_enabled);
  EXPECT_EQ(composition->smart_harness->adjudication.composition_max_bytes, 262144u);
  EXPECT_EQ(composition->smart_harness->adjudication.nudge, "");
  // instruction keeps its 1236-byte default because this table did not give it.
  EXPECT_EQ(composition->smart_harness->adjudication.instruction.size(), 1236u);

  // An empty backend table is a reference with nothing set; aliases read as
  // their kind.
  auto empty = config_on_text_path("[smart_harness.backend]\n");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  // An empty backend table gives a present reference with every member unset, which differs from
  // the absent backend of an empty section.
  EXPECT_EQ(empty->smart_harness->backend, BackendRef{});
  auto claude = config_on_table_path("[smart_harness]\nbackend = { kind = \"claude\", model = \"m\" }\n");
  ASSERT_TRUE(claude.has_value()) << claude.error();
  // The alias claude reads as BackendKind::anthropic; endpoint, api_key_env and api_key_file stay
  // unset.
  EXPECT_EQ(claude->smart_harness->backend,
            (BackendRef{std::nullopt, "m", BackendKind::anthropic, std::nullopt, std::nullopt}));

  // The positional form fills fields in declaration order: true goes to enabled and "frames" to
  // frame_dir. Fields past the last element keep their defaults, such as 16384 slice bytes.
  auto positional = config_on_text_path("smart_harness = [true, \"frames\"]\n");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_TRUE(positional->smart_harness->enabled);
  EXPECT_EQ(positional->smart_harness->frame_dir, std::optional<std::string>("frames"));
  EXPECT_EQ(positional->smart_harness->max_slice_bytes, 16384u);
}

// Writing a default section leaves out the unset optionals backend and frame_dir but writes the
// nested adjudication table in full.
TEST(SmartHarness, WriteBack) {
  Config config;
  config.smart_harness = SmartHarnessConfig{};
  auto written = config_to_toml_table(config);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  const toml::Table& harness = written->at("smart_harness").as_table();
  EXPECT_EQ(harness.find("backend"), harness.end());
  EXPECT_EQ(harness.find("frame_dir"), harness.end());
  // Every adjudication key is written, the empty system instruction too.
  const toml::TableView adjudication = harness.at("adjudication").as_table();
  // Thirteen is the number of keys named in the adjudication unknown-field message, so no key is
  // dropped even when it holds its default.
  EXPECT_EQ(adjudication.size(), 13u);
  EXPECT_EQ(adjudication.at("system_instruction"), toml::Value(""));
  EXPECT_EQ(adjudication.at("max_output_tokens"), toml::Value(4096));

  // BackendRef's aggregate order is endpoint, model, kind, api_key_env, api_key_file. The written
  // table below holds only the three keys that are set, with kind written as its word.
  config.smart_harness->backend = BackendRef{"http://h", std::nullopt, BackendKind::openai, "KEY", std::nullopt};
  config.smart_harness->model_path = "/models/m";
  config.smart_harness->adjudication.composition_enabled = true;
  auto table = config_to_toml_table(config);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->at("smart_harness").as_table().at("backend"),
            toml::Value(toml::Table{{"endpoint", toml::Value("http://h")},
                                    {"kind", toml::Value("openai")},
                                    {"api_key_env", toml::Value("KEY")}}));
  // Reading the written table must give back the whole config, including model_path and
  // composition_enabled, which are not inspected above.
  testing::expect_reads_back(*table, config);
}

// Unlike smart_harness, an unknown key in [intake] is skipped. The adjudicator under it is a
// backend reference and refuses unknown keys as the harness backend does.
TEST(Intake, ValuesAndTheirFailures) {
  // Where a case has a third string, the paths disagree. A date-time passes the text path and is
  // refused as a string by the table path. A nine-element positional array, one more than the
  // eight elements the form otherwise holds, passes the text path only.
  const Case cases[] = {
      {"[intake]\nresearch = \"look\"\n", "invalid type: string \"look\", expected a sequence"},
      {"[intake]\nresearch = [\"look\", 3]\n", "invalid type: integer `3`, expected a string"},
      {"[intake]\nadjudicate_decisions = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"[intake]\nquestion_mark_disposition = 1\n", "invalid type: integer `1`, expected a string"},
      // An unknown key is skipped in [intake] but refused by its backend
      // reference.
      {"[intake]\nmode = 1\n", "ok"},
      {"[intake.adjudicator]\nmode = 1\n",
       "unknown field `mode`, expected one of `endpoint`, `model`, `kind`, `api_key_env`, `api_key_file`"},
      {"intake = 5\n", "invalid type: integer `5`, expected struct IntakeConfig"},
      {"intake = 1979-05-27\n", "ok", "invalid type: string \"1979-05-27\", expected struct IntakeConfig"},
      {"intake = [[], [], [], [], [], \"\", false, {}, \"surplus\"]\n", "ok",
       "invalid length 9, expected fewer elements in array"},
  };
  check_cases(cases);

  // An empty [intake] header gives a present default section, while an empty document below leaves
  // intake absent.
  auto empty = config_on_table_path("[intake]\n");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->intake, IntakeConfig{});
  EXPECT_FALSE(config_on_text_path("")->intake.has_value());

  // The values are kept exactly as given: the empty action list stays an empty list, the duplicate
  // and empty entries of direct_verbs stay, and the empty disposition string is stored. The
  // adjudicator kind `vllm` is an alias.
  auto read = config_on_text_path(
      "[intake]\naction = []\ndirect_verbs = [\"fix\", \"fix\", \"\"]\nadjudicate_decisions = false\n"
      "question_mark_disposition = \"\"\n[intake.adjudicator]\nkind = \"vllm\"\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  IntakeConfig expected;
  expected.action = std::vector<std::string>{};
  expected.direct_verbs = std::vector<std::string>{"fix", "fix", ""};
  expected.adjudicate_decisions = false;
  expected.question_mark_disposition = "";
  // `vllm` reads as BackendKind::openai, the same alias the words checks show for BackendKind.
  expected.adjudicator = BackendRef{std::nullopt, std::nullopt, BackendKind::openai, std::nullopt, std::nullopt};
  EXPECT_EQ(read->intake, expected);

  // A one-element positional array fills only the first field, action, and leaves the rest at
  // their defaults.
  auto positional = config_on_table_path("intake = [[\"a\"]]\n");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  IntakeConfig action;
  action.action = std::vector<std::string>{"a"};
  EXPECT_EQ(positional->intake, action);

  // What was written reads back as the same section.
  Config config;
  // The section read above, with its duplicates, empty strings and alias-read kind, must survive
  // being written and read again.
  config.intake = expected;
  auto table = config_to_toml_table(config);
  ASSERT_TRUE(table.has_value()) << table.error().message;
  testing::expect_reads_back(*table, config);
}

}  // namespace
}  // namespace vorn::core::config
