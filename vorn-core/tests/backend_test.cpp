// Backend entries on both paths: defaults, counts, words and their aliases,
// the capability and provenance records, the positional form, drop-in files,
// the name rule and the write-back; and backend probe records.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vorn-core/src/config/backend.hpp"
#include "vorn-core/src/config/file_record.hpp"
#include "vorn-core/src/config/probe_record.hpp"
#include "vorn-core/src/config/reader.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

using testing::Case;
using testing::check_cases;
using testing::config_on_both_paths;
using testing::config_on_table_path;
using testing::config_on_text_path;
using testing::message_of;

// The one backend of a configuration read on both paths.
std::vector<BackendConfig> backend_on_both_paths(const std::string& entry) {
  // The vector always holds exactly one entry. If no backend was read, a default BackendConfig
  // stands in, so the callers' loops still run and report field mismatches after the count
  // failure, rather than crash.
  std::vector<BackendConfig> backends;
  {
    const Config config = config_on_both_paths("[[backends]]\n" + entry);
    EXPECT_EQ(config.backends.size(), 1u) << entry;
    backends.push_back(config.backends.empty() ? BackendConfig{} : config.backends.front());
  }
  return backends;
}

TEST(BackendEntry, DefaultsAndValues) {
  // A name alone leaves every other field at its default, and slots defaults to 1.
  for (const BackendConfig& backend : backend_on_both_paths("name = \"gpu\"\n")) {
    BackendConfig expected;
    expected.name = "gpu";
    EXPECT_EQ(backend, expected);
    EXPECT_EQ(backend.slots, 1u);
  }
  // An empty inline table and an empty positional array each give one default entry.
  for (const char* empty : {"backends = [{}]\n", "backends = [[]]\n"}) {
    {
      const Config config = config_on_both_paths(empty);
      EXPECT_EQ(config.backends, std::vector<BackendConfig>(1));
    }
  }

  // This entry shows several reader rules at once. A tier may be a one-key table ({ FAST = {} }),
  // and tiers keep duplicates and order. Aliases are read: vllm as a kind, chat, llama.cpp. The
  // misspelled "endpiont" and provenance's unknown "note" are ignored, not refused. model = ""
  // stays a present empty string.
  const std::string full =
      "name = \"gpu\"\nendpoint = \"http://h:8000\"\nslots = 4\nmodel = \"\"\ntiers = [\"REVIEW\", { FAST = {} }, "
      "\"REVIEW\"]\nkind = \"vllm\"\napi = \"chat\"\nserving = \"instance\"\nmanaged = { dedicated = [] }\n"
      "engine = \"llama.cpp\"\ncoexist = false\nram_gib = 64\nendpiont = \"ignored\"\n"
      "provenance = { source = \"probe\", derived_serving = true, note = 1 }\n";
  for (const BackendConfig& backend : backend_on_both_paths(full)) {
    EXPECT_EQ(backend.endpoint, "http://h:8000");
    EXPECT_EQ(backend.slots, 4u);
    EXPECT_EQ(backend.model, std::optional<std::string>(""));
    EXPECT_EQ(backend.tiers, (std::vector<Tier>{Tier::review, Tier::fast, Tier::review}));
    EXPECT_EQ(backend.kind, BackendKind::openai);
    EXPECT_EQ(backend.api, OpenAiApi::chat_completions);
    EXPECT_EQ(backend.serving, ServingMode::instance);
    EXPECT_EQ(backend.managed, ManagedMode::dedicated);
    EXPECT_EQ(backend.engine, BackendEngine::llamacpp);
    EXPECT_EQ(backend.coexist, false);
    EXPECT_EQ(backend.ram_gib, 64.0);
    // The second provenance field was not given and stays absent.
    EXPECT_EQ(backend.provenance, (BackendProvenance{"probe", std::nullopt, true}));
    EXPECT_FALSE(backend.model_path || backend.api_key_file || backend.api_key_env || backend.host || backend.card ||
                 backend.capability);
  }
  // "claude" reads as the anthropic kind. "vllm" means the vllm engine under engine, but the
  // openai kind under kind.
  for (const BackendConfig& backend : backend_on_both_paths("kind = \"claude\"\nengine = \"vllm\"\n")) {
    EXPECT_EQ(backend.kind, BackendKind::anthropic);
    EXPECT_EQ(backend.engine, BackendEngine::vllm);
  }
  // Positional: the first elements are the name and the endpoint.
  {
    const Config config = config_on_both_paths("backends = [[\"a\", \"http://a\"]]\n");
    EXPECT_EQ(config.backends.at(0).name, "a");
    EXPECT_EQ(config.backends.at(0).endpoint, "http://a");
    EXPECT_EQ(config.backends.at(0).slots, 1u);
  }
}

TEST(BackendEntry, Refusals) {
  // Each refusal lists every accepted word, aliases included.
  const char* kinds = "one of `ollama`, `openai`, `openai-compatible`, `vllm`, `embedded`, `anthropic`, `claude`";
  const std::string ollama = std::string("unknown variant `Ollama`, expected ") + kinds;
  const std::string unknown_x = std::string("unknown variant `x`, expected ") + kinds;
  // Where a case gives two outcomes, the text path gives the first and the table path the second,
  // as the twenty-element case below shows. Slots refuses zero, negatives, floats and strings
  // alike; 2.0 is not coerced. Variants are case-sensitive, so "Ollama" fails. In the sorting
  // case, kind's error wins because "kind" sorts before "slots", even though slots comes first in
  // the text. A datetime or a four-element provenance passes on the text path but not on the table
  // path.
  const Case cases[] = {
      {"[[backends]]\nslots = 0\n", "invalid value: integer `0`, expected a nonzero usize"},
      {"[[backends]]\nslots = -3\n", "invalid value: integer `-3`, expected a nonzero usize"},
      {"[[backends]]\nslots = 2.0\n", "invalid type: floating point `2.0`, expected a nonzero usize"},
      {"[[backends]]\nslots = \"2\"\n", "invalid type: string \"2\", expected a nonzero usize"},
      {"[[backends]]\nkind = \"Ollama\"\n", ollama.c_str()},
      {"[[backends]]\nkind = 3\n", "wanted string or table", "invalid type: unit variant, expected string only"},
      {"[[backends]]\nkind = { embedded = { path = \"x\" } }\n", "expected empty table"},
      {"[[backends]]\nkind = { ollama = {}, openai = {} }\n", "wanted exactly 1 element, more than 1 element"},
      {"[[backends]]\nkind = { ollama = true }\n", "expected table, found boolean"},
      {"[[backends]]\napi = \"response\"\n",
       "unknown variant `response`, expected one of `chat`, `chat_completions`, `completions`, `responses`"},
      {"[[backends]]\nengine = \"llama_cpp\"\n",
       "unknown variant `llama_cpp`, expected one of `ollama`, `llama-cpp`, `llama.cpp`, `llamacpp`, `vllm`"},
      {"[[backends]]\nserving = \"instances\"\n", "unknown variant `instances`, expected `multiplexer` or `instance`"},
      {"[[backends]]\nmanaged = \"exclusive\"\n", "unknown variant `exclusive`, expected `shared` or `dedicated`"},
      {"[[backends]]\ntiers = [\"FAST\", \"review\"]\n",
       "unknown variant `review`, expected one of `FAST`, `STANDARD`, `COMPLEX`, `REVIEW`"},
      {"[[backends]]\ntiers = \"FAST\"\n", "invalid type: string \"FAST\", expected a sequence"},
      {"[[backends]]\nram_gib = true\n", "invalid type: boolean `true`, expected f64"},
      {"[[backends]]\nram_gib = \"64\"\n", "invalid type: string \"64\", expected f64"},
      {"[[backends]]\ncoexist = 1\n", "invalid type: integer `1`, expected a boolean"},
      {"[[backends]]\nname = 5\n", "invalid type: integer `5`, expected a string"},
      // The key that sorts first is the one reported.
      {"[[backends]]\nslots = 0\nkind = \"x\"\n", unknown_x.c_str()},
      {"backends = [\"gpu\"]\n", "invalid type: string \"gpu\", expected struct BackendConfig"},
      {"backends = { name = \"x\" }\n", "invalid type: map, expected a sequence"},
      {"[[backends]]\nprovenance = { derived_serving = \"yes\" }\n", "invalid type: string \"yes\", expected a boolean"},
      {"[[backends]]\nprovenance = 1979-05-27\n", "ok", "invalid type: string \"1979-05-27\", expected struct BackendProvenance"},
      {"[[backends]]\nprovenance = [\"a\", \"b\", false, \"surplus\"]\n", "ok",
       "invalid length 4, expected fewer elements in array"},
  };
  check_cases(cases);

  // Twenty positional elements: the surplus one is refused on the table path
  // only, even when the first nineteen are valid.
  const Case surplus[] = {
      {"backends = [[\"a\", \"e\", 1, \"m\", \"p\", [], \"ollama\", \"responses\", \"f\", \"E\", \"instance\", "
       "\"shared\", \"vllm\", \"h\", true, 1.5, \"c\", {}, {}, \"surplus\"]]\n",
       "ok", "invalid length 20, expected fewer elements in array"},
  };
  // The twentieth element is the only fault, so the two paths differ on length alone.
  check_cases(surplus);
}

TEST(BackendEntry, Capability) {
  const char* capability_keys =
      "one of `emits_leading_reasoning`, `thinking_default`, `reasoning_content_field`, `reasoning_replay_scope`, "
      "`chat_completions`, `responses`";
  const std::string misplaced = std::string("unknown field `reasoning_effort`, expected ") + capability_keys;
  // One message covers empty, repeated and descending effort lists.
  const char* order = "reasoning_effort must be nonempty, unique, and in increasing semantic order";
  // An effort may be written as a one-key table ({ low = {} }). reasoning_effort is unknown
  // directly under capability and must sit under responses. On the text path, a datetime
  // capability is reported through the TOML datetime's private key name.
  const Case cases[] = {
      {"[[backends]]\n[backends.capability.responses]\nreasoning_effort = [\"low\", \"high\"]\n", "ok"},
      {"[[backends]]\n[backends.capability.responses]\nreasoning_effort = [\"minimal\", \"low\", \"medium\", \"high\"]\n", "ok"},
      {"[[backends]]\n[backends.capability.responses]\nreasoning_effort = [{ low = {} }, \"medium\"]\n", "ok"},
      {"[[backends]]\n[backends.capability.responses]\nreasoning_effort = []\n", order},
      {"[[backends]]\n[backends.capability.responses]\nreasoning_effort = [\"low\", \"low\"]\n", order},
      {"[[backends]]\n[backends.capability.responses]\nreasoning_effort = [\"high\", \"low\"]\n", order},
      {"[[backends]]\n[backends.capability.responses]\nreasoning_effort = [\"low\", \"extreme\"]\n",
       "unknown variant `extreme`, expected one of `minimal`, `low`, `medium`, `high`"},
      {"[[backends]]\n[backends.capability.responses]\nreasoning_effort = \"low\"\n",
       "invalid type: string \"low\", expected a sequence"},
      {"[[backends]]\n[backends.capability]\nresponses = { effort = [\"low\"] }\n",
       "unknown field `effort`, expected `reasoning_effort`"},
      {"[[backends]]\n[backends.capability]\nreasoning_effort = [\"low\"]\n", misplaced.c_str()},
      {"[[backends]]\n[backends.capability.chat_completions]\ncognition = true\nstreaming = true\n",
       "unknown field `streaming`, expected one of `cognition`, `chat_template_kwargs`, `parallel_tool_calls`, "
       "`bounded_reasoning_continuation`"},
      {"[[backends]]\n[backends.capability]\nreasoning_replay_scope = \"Never\"\n",
       "unknown variant `Never`, expected one of `never`, `current_user_turn`, `full_history`"},
      {"[[backends]]\n[backends.capability]\nreasoning_replay_scope = {}\n", "wanted exactly 1 element, found 0 elements"},
      {"[[backends]]\n[backends.capability]\nreasoning_replay_scope = { never = 1 }\n", "expected table, found integer"},
      {"[[backends]]\n[backends.capability]\nreasoning_replay_scope = 2\n", "wanted string or table",
       "invalid type: unit variant, expected string only"},
      {"[[backends]]\n[backends.capability]\nthinking_default = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"[[backends]]\ncapability = \"yes\"\n", "invalid type: string \"yes\", expected struct Capability"},
      {"[[backends]]\ncapability = 1979-05-27\n",
       "unknown field `$__toml_private_datetime`, expected one of `emits_leading_reasoning`, `thinking_default`, "
       "`reasoning_content_field`, `reasoning_replay_scope`, `chat_completions`, `responses`",
       "invalid type: string \"1979-05-27\", expected struct Capability"},
      {"[[backends]]\ncapability = [true, false, \"r\", \"never\", [], [], \"surplus\"]\n", "ok",
       "invalid length 7, expected fewer elements in array"},
  };
  check_cases(cases);

  // Three shapes are accepted here: a replay scope as a one-key table with an empty array value,
  // responses in positional form ([["medium"]]), and chat_completions with one key set while the
  // others stay absent.
  for (const BackendConfig& backend :
       backend_on_both_paths("capability = { reasoning_replay_scope = { never = [] }, responses = [[\"medium\"]], "
                             "chat_completions = { parallel_tool_calls = false } }\n")) {
    ASSERT_TRUE(backend.capability.has_value());
    EXPECT_EQ(backend.capability->reasoning_replay_scope, ReasoningReplayScope::never);
    EXPECT_EQ(backend.capability->responses,
              (ResponsesCapability{std::vector<ReasoningEffort>{ReasoningEffort::medium}}));
    EXPECT_EQ(backend.capability->chat_completions,
              (ChatCompletionsCapability{std::nullopt, std::nullopt, false, std::nullopt}));
  }
  for (const BackendConfig& backend : backend_on_both_paths("capability = [true]\n")) {
    // One positional element fills only the first field.
    EXPECT_EQ(backend.capability, (Capability{true}));
  }
  for (const BackendConfig& backend : backend_on_both_paths("capability = {}\n")) {
    // An empty table gives a present, default Capability, not an absent one.
    EXPECT_EQ(backend.capability, Capability{});
  }

  // The order check fails at the list, inside its key path.
  const char* text = "[[backends]]\nname = \"a\"\n[backends.capability.responses]\nreasoning_effort = [\"high\", \"low\"]\n";
  // "reasoning_effort = " is 19 bytes, so the list starts at column 20, and the 15 carets span
  // `["high", "low"]`.
  EXPECT_EQ(config_on_text_path(text).error(),
            "TOML parse error at line 4, column 20\n"
            "  |\n"
            "4 | reasoning_effort = [\"high\", \"low\"]\n"
            "  |                    ^^^^^^^^^^^^^^^\n" +
                std::string(order) + "\n");
  // With no source positions on the table path, the dotted key path locates the error instead.
  EXPECT_EQ(config_on_table_path(text).error(),
            std::string(order) + "\nin `backends.capability.responses.reasoning_effort`\n");
}

TEST(BackendEntry, DropInFile) {
  // A drop-in file is one backend record with no [[backends]] header.
  auto backend = read_file_record<BackendConfig>("name = \"gpu\"\nendpoint = \"http://gpu:8000\"\n");
  ASSERT_TRUE(backend.has_value()) << backend.error().display();
  EXPECT_EQ(backend->name, "gpu");
  EXPECT_EQ(backend->endpoint, "http://gpu:8000");

  // "slots = " is 8 bytes, so the single caret sits at column 9 under the 0.
  EXPECT_EQ(read_file_record<BackendConfig>("name = \"gpu\"\nslots = 0\n").error().display(),
            "TOML parse error at line 2, column 9\n"
            "  |\n"
            "2 | slots = 0\n"
            "  |         ^\n"
            "invalid value: integer `0`, expected a nonzero usize\n");
}

TEST(BackendEntry, NameRule) {
  const std::string no_name_2 =
      "backend #2 has no name — every [[backends]] entry needs a unique `name` (selection, overrides, and card "
      "bindings are name-based)";
  const std::string shared_a =
      "two backends share the name `a` — backend selection is name-based everywhere (default_backend, "
      "$VORN_PROVIDER, --backend-*, card bindings), so a duplicate can activate the wrong card; rename one";
  struct NameCase {
    std::vector<std::string> names;
    std::string problem;  // empty: the names pass
  };
  // An empty list passes. Names made only of white space, including U+3000, count as missing.
  // Entries are numbered from 1 in messages. The first offender by position decides: a duplicate
  // at the third entry beats a missing name at the fourth, and a missing name at the second beats
  // a duplicate at the third.
  const NameCase cases[] = {
      {{}, ""},
      {{"a", "b"}, ""},
      {{"a", "a"}, shared_a},
      {{"a", ""}, no_name_2},
      {{"a", " \t\u3000"}, no_name_2},
      // The first offending entry decides; names compare as written.
      {{"a", "b", "a", ""}, shared_a},
      {{"a", "a ", " a", "A"}, ""},
      {{"x", "  ", "x"}, no_name_2},
  };
  for (const NameCase& c : cases) {
    std::vector<BackendConfig> backends(c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) backends[i].name = c.names[i];
    // value_or("") turns a pass into the empty problem text the cases use.
    EXPECT_EQ(check_backend_names(backends).value_or(""), c.problem) << ::testing::PrintToString(c.names);
  }
}

TEST(BackendEntry, WriteBack) {
  BackendConfig backend;
  backend.name = "gpu";
  backend.endpoint = "";
  backend.tiers = {Tier::complex};
  Config config;
  config.backends = {backend};
  auto table = config_to_toml_table(config);
  ASSERT_TRUE(table.has_value());
  // The written entry holds only name, endpoint and tiers. slots, left at its default, is not
  // written, while the empty endpoint is.
  EXPECT_EQ(table->at("backends"),
            toml::Value(toml::Array{toml::Value(toml::Table{{"name", toml::Value("gpu")},
                                                            {"endpoint", toml::Value("")},
                                                            {"tiers", toml::Value(toml::Array{toml::Value("COMPLEX")})}})}));

  // Every key set, aliases read: written back under the canonical words, and
  // read back as the same entry.
  auto read = config_on_text_path(
      "[[backends]]\nname = \"b\"\nslots = 2\nkind = \"openai-compatible\"\napi = \"completions\"\n"
      "engine = \"llama-cpp\"\nserving = \"multiplexer\"\nmanaged = \"shared\"\nmodel = \"m\"\nmodel_path = \"p\"\n"
      "api_key_file = \"f\"\napi_key_env = \"E\"\nhost = \"h\"\ncoexist = true\nram_gib = 1.5\ncard = \"c\"\n"
      "provenance = {}\n[backends.capability]\nchat_completions = {}\nresponses = { reasoning_effort = [\"low\"] }\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  auto written = config_to_toml_table(*read);
  ASSERT_TRUE(written.has_value());
  const toml::Table& entry = written->at("backends").as_array().at(0).as_table();
  EXPECT_EQ(entry.at("slots"), toml::Value(2));
  // Aliases come back as canonical words: openai-compatible as openai, completions as
  // chat_completions, llama-cpp as llamacpp.
  EXPECT_EQ(entry.at("kind"), toml::Value("openai"));
  EXPECT_EQ(entry.at("api"), toml::Value("chat_completions"));
  EXPECT_EQ(entry.at("engine"), toml::Value("llamacpp"));
  // An empty provenance table is kept rather than dropped.
  EXPECT_EQ(entry.at("provenance"), toml::Value(toml::Table{}));
  EXPECT_EQ(entry.at("capability"),
            toml::Value(toml::Table{{"chat_completions", toml::Value(toml::Table{})},
                                    {"responses", toml::Value(toml::Table{{"reasoning_effort",
                                                                           toml::Value(toml::Array{toml::Value("low")})}})}}));
  // That is two keys more than the seventeen the text sets.
  EXPECT_EQ(entry.size(), 19u);
  // Reading the written table back gives the same backends, so writing loses nothing.
  auto reread = testing::config_from_value(toml::Value(*written));
  ASSERT_TRUE(reread.has_value()) << reread.error().display();
  EXPECT_EQ(reread->backends, read->backends);

  // A NaN is written without its sign.
  config.backends[0].ram_gib = -std::nan("");
  auto nan = config_to_toml_table(config);
  ASSERT_TRUE(nan.has_value());
  const double ram = nan->at("backends").as_array().at(0).as_table().at("ram_gib").as_float();
  EXPECT_TRUE(std::isnan(ram) && !std::signbit(ram));
}

TEST(ProbeRecord, Reading) {
  struct ProbeCase {
    const char* text;
    const char* outcome;
  };
  // The empty text passes, so every probe field is optional. record takes either a string or a
  // one-key table. Unlike backend entries, which ignore an unknown key such as "endpiont", probe
  // records refuse one such as slots. Lower-case tier words are refused here too.
  const ProbeCase cases[] = {
      {"", "ok"},
      {"endpoint = \"http://h:1\"\nrecord = \"probe_v1\"\n", "ok"},
      {"record = { operator_v1 = {} }\n", "ok"},
      {"slots = 1\n",
       "unknown field `slots`, expected one of `name`, `endpoint`, `kind`, `api`, `serving`, `model`, `tiers`, "
       "`record`, `provenance`"},
      {"record = \"v2\"\n", "unknown variant `v2`, expected `operator_v1` or `probe_v1`"},
      {"[provenance]\nsource = \"s\"\nnote = \"n\"\n",
       "unknown field `note`, expected one of `source`, `probed`, `derived_serving`"},
      {"provenance = 5\n", "invalid type: integer `5`, expected struct ProbeProvenanceV1"},
      {"provenance = [\"s\", \"p\"]\n", "ok"},
      {"kind = \"vllm\"\napi = \"chat\"\nserving = \"instances\"\n",
       "unknown variant `instances`, expected `multiplexer` or `instance`"},
      {"tiers = [\"fast\"]\n", "unknown variant `fast`, expected one of `FAST`, `STANDARD`, `COMPLEX`, `REVIEW`"},
  };
  for (const ProbeCase& c : cases) {
    auto record = read_file_record<ProbeRecordV1>(c.text);
    EXPECT_EQ(record ? std::string("ok") : message_of(record.error().display()), c.outcome) << c.text;
  }

  auto only_endpoint = read_file_record<ProbeRecordV1>("endpoint = \"http://h:1\"\n");
  ASSERT_TRUE(only_endpoint.has_value());
  // Only name and endpoint are set in the expected record; every other field keeps its default.
  EXPECT_EQ(*only_endpoint, (ProbeRecordV1{std::nullopt, "http://h:1"}));

  auto full = read_file_record<ProbeRecordV1>(
      "name = \"gpu\"\nkind = \"vllm\"\napi = \"responses\"\nserving = \"instance\"\nmodel = \"m\"\n"
      "tiers = [\"FAST\"]\nrecord = \"probe_v1\"\nprovenance = [\"tool\", \"today\", true]\n");
  ASSERT_TRUE(full.has_value()) << full.error().display();
  EXPECT_EQ(full->kind, BackendKind::openai);
  EXPECT_EQ(full->api, OpenAiApi::responses);
  EXPECT_EQ(full->record, BackendRecordKind::probe_v1);
  // The three positional provenance elements fill the three fields in order.
  EXPECT_EQ(full->provenance, (ProbeProvenanceV1{"tool", "today", true}));

  // An unknown key is reported at the key itself, so the error is at column 1, with five carets
  // under "slots".
  EXPECT_EQ(read_file_record<ProbeRecordV1>("endpoint = \"e\"\nslots = 1\n").error().display(),
            "TOML parse error at line 2, column 1\n"
            "  |\n"
            "2 | slots = 1\n"
            "  | ^^^^^\n"
            "unknown field `slots`, expected one of `name`, `endpoint`, `kind`, `api`, `serving`, `model`, `tiers`, "
            "`record`, `provenance`\n");
}

}  // namespace
}  // namespace vorn::core::config
