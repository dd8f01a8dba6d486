// The words of the configuration: the accepted lists of every enumeration,
// the two forms of an enumeration value on both paths, aliases and canonical
// words, words that carry a value, and the untagged scope of a preset.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "platform/text/alternatives.hpp"
#include "vorn-core/src/config/words.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

using testing::read_on_table_path;
using testing::read_on_text_path;
using testing::verdict;

// accepted renders the accepted words of enumeration E through alternatives_text. As the
// expectations below show, two words render as "`a` or `b`" and three or more as "one of ...".
template <typename E>
std::string accepted(engine::Tag<E> tag) {
  return text::alternatives_text(words_of(tag).accepted());
}

TEST(Words, AcceptedListsInMessageOrder) {
  using engine::Tag;
  // Each rendered list must keep the order and wording that appear in the readers' unknown-variant
  // messages, aliases included, such as `claude`, the three llama spellings and `chat`.
  // CaveatScope and MaxCalls take their lists from choice_of, because their words can carry a
  // value.
  const std::pair<std::string, const char*> lists[] = {
      {accepted(Tag<Tier>{}), "one of `FAST`, `STANDARD`, `COMPLEX`, `REVIEW`"},
      {accepted(Tag<InitiativeLevel>{}), "one of `patient`, `measured`, `decisive`, `eager`"},
      {accepted(Tag<VerifyGateTier>{}), "one of `off`, `advisory`, `revert_once`, `revert_retry`"},
      {accepted(Tag<SurfaceMatch>{}), "`exact` or `prefix`"},
      {accepted(Tag<ScopeKeyword>{}), "`all` or `none`"},
      {accepted(Tag<DgxEndpoint>{}), "one of `ollama`, `ollama_lb`, `in_cluster`, `vllm`"},
      {accepted(Tag<McpTransport>{}), "one of `stdio`, `sse`, `http`"},
      {accepted(Tag<ReasoningEffort>{}), "one of `minimal`, `low`, `medium`, `high`"},
      {accepted(Tag<ReasoningReplayScope>{}), "one of `never`, `current_user_turn`, `full_history`"},
      {accepted(Tag<OverflowRetry>{}), "`thinking-off` or `off`"},
      {accepted(Tag<PresetLevel>{}),
       "one of `read_only`, `workspace_edit`, `workspace_dev`, `workspace_full_access`, `full_access`, `custom`"},
      {accepted(Tag<PermissionDecision>{}),
       "one of `allow_once`, `allow_session`, `allow_permanent`, `deny`, `deny_always`, `deny_permanent`, `back`, "
       "`exit`"},
      {accepted(Tag<ColorMode>{}),
       "one of `auto`, `always`, `never`, `minimal`, `inverted`, `dark`, `light`, `mono`"},
      {accepted(Tag<DisplayToggle>{}), "one of `auto`, `on`, `off`"},
      {accepted(Tag<ThinkingDisplay>{}), "one of `stream`, `fold`, `off`"},
      {accepted(Tag<EditMode>{}), "one of `emacs`, `vi`, `nano`"},
      {accepted(Tag<ContextManager>{}), "one of `standard`, `append-only`, `progressive`, `distributed`"},
      {accepted(Tag<CompactionTriggerPolicy>{}), "`headroom_aware` or `message_count`"},
      {accepted(Tag<OnEmbedFailure>{}), "`disable` or `warn`"},
      {accepted(Tag<MemoryProvider>{}), "one of `rolling_window`, `token_budget`, `summarizing`"},
      {accepted(Tag<MemoryDisclosure>{}), "`frozen` or `index`"},
      {accepted(Tag<ToolExposureProfile>{}), "one of `full`, `auto`, `minimal`"},
      {accepted(Tag<ShellEngine>{}), "one of `safe-subset`, `host`, `brush`"},
      {accepted(Tag<ArrayMergeMode>{}), "`replace` or `append`"},
      {accepted(Tag<ServingMode>{}), "`multiplexer` or `instance`"},
      {accepted(Tag<ManagedMode>{}), "`shared` or `dedicated`"},
      {accepted(Tag<BackendRecordKind>{}), "`operator_v1` or `probe_v1`"},
      {accepted(Tag<BackendKind>{}),
       "one of `ollama`, `openai`, `openai-compatible`, `vllm`, `embedded`, `anthropic`, `claude`"},
      {accepted(Tag<BackendEngine>{}), "one of `ollama`, `llama-cpp`, `llama.cpp`, `llamacpp`, `vllm`"},
      {accepted(Tag<OpenAiApi>{}), "one of `chat`, `chat_completions`, `completions`, `responses`"},
      {text::alternatives_text(choice_of(engine::Tag<CaveatScope>{}).accepted()), "`all` or `only`"},
      {text::alternatives_text(choice_of(engine::Tag<MaxCalls>{}).accepted()), "`unlimited` or `at_most`"},
  };
  for (const auto& [list, expected] : lists) EXPECT_EQ(list, expected);
}

// Each alias reads as its canonical variant, on the text path and in table form on the table path.
// word_of then returns only the canonical word, so writing never produces an alias.
TEST(Words, AliasesReadAsTheirVariantAndAreNeverWritten) {
  EXPECT_EQ(*read_on_text_path<BackendKind>("v = \"claude\""), BackendKind::anthropic);
  EXPECT_EQ(*read_on_table_path<BackendKind>("v = { vllm = {} }"), BackendKind::openai);
  EXPECT_EQ(*read_on_text_path<BackendEngine>("v = \"llama.cpp\""), BackendEngine::llamacpp);
  EXPECT_EQ(*read_on_text_path<OpenAiApi>("v = \"chat\""), OpenAiApi::chat_completions);
  // The same word names different variants of different enumerations.
  EXPECT_EQ(*read_on_text_path<BackendEngine>("v = \"vllm\""), BackendEngine::vllm);
  EXPECT_EQ(*read_on_text_path<DgxEndpoint>("v = \"vllm\""), DgxEndpoint::vllm);

  EXPECT_EQ(engine::word_of(BackendKind::openai), "openai");
  EXPECT_EQ(engine::word_of(BackendEngine::llamacpp), "llamacpp");
  EXPECT_EQ(engine::word_of(OpenAiApi::chat_completions), "chat_completions");
  EXPECT_EQ(engine::word_of(ShellEngine::safe_subset), "safe-subset");
  EXPECT_EQ(engine::word_of(InitiativeLevel::decisive), "decisive");
  EXPECT_EQ(engine::word_of(PermissionDecision::deny_always), "deny_always");
}

// `value` is the right-hand side of a one-line document `v = ...`. `text_path` is the expected
// verdict on the text path. The default "=" in `table_path` means the table path expects that same
// verdict.
struct Case {
  const char* value;
  const char* text_path;
  const char* table_path = "=";
};

// For each case the function builds "v = <value>\n", reads it as T on both paths and compares the
// verdicts. For example, {"1", "wanted string or table", "invalid type: unit variant, expected
// string only"} expects a different message on each path.
template <typename T>
void check_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const std::string document = std::string("v = ") + c.value + "\n";
    const std::string table_expected = std::string(c.table_path) == "=" ? c.text_path : c.table_path;
    EXPECT_EQ(verdict(read_on_text_path<T>(document)), c.text_path) << "document path: " << c.value;
    EXPECT_EQ(verdict(read_on_table_path<T>(document)), table_expected) << "table path: " << c.value;
  }
}

TEST(Words, EnumerationForms) {
  // An enumeration value is either the plain word or a one-key table whose value is an empty table
  // or an empty array. Case and surrounding spaces count, so "Vi" and " vi" fail. The table form
  // must hold exactly one key, and its value is checked only after the word has matched.
  const Case cases[] = {
      {"\"vi\"", "ok"},
      {"{ vi = {} }", "ok"},
      {"{ vi = [] }", "ok"},
      {"\"Vi\"", "unknown variant `Vi`, expected one of `emacs`, `vi`, `nano`"},
      {"\" vi\"", "unknown variant ` vi`, expected one of `emacs`, `vi`, `nano`"},
      {"\"\"", "unknown variant ``, expected one of `emacs`, `vi`, `nano`"},
      {"{}", "wanted exactly 1 element, found 0 elements"},
      {"{ vi = {}, nano = {} }", "wanted exactly 1 element, more than 1 element"},
      {"{ vi = 1 }", "expected table, found integer"},
      {"{ vi = \"x\" }", "expected table, found string"},
      {"{ vi = 1979-05-27 }", "expected table, found datetime"},
      {"{ vi = { a = 1 } }", "expected empty table"},
      {"{ vi = [0] }", "expected empty array"},
      // The word is matched before its value is looked at.
      {"{ bold = 1 }", "unknown variant `bold`, expected one of `emacs`, `vi`, `nano`"},
      {"1", "wanted string or table", "invalid type: unit variant, expected string only"},
      {"[\"vi\"]", "wanted string or table", "invalid type: unit variant, expected string only"},
      // A number of the wrong kind is decoded all the same.
      {"1e999", "floating-point number overflowed"},
      {"{ vi = 12345678901234567890123456789012345678901 }", "integer number overflowed"},
      // A date-time is no word on either path, although string readers of the
      // table path take it as its text.
      {"1979-05-27", "wanted string or table", "invalid type: unit variant, expected string only"},
  };
  check_cases<EditMode>(cases);
  // A table header with a single key is the same one-key table form, so `[v]` with `nano = []`
  // reads as EditMode::nano.
  EXPECT_EQ(*read_on_table_path<EditMode>("[v]\nnano = []\n"), EditMode::nano);
  // An unknown word given as a key is shown at the key.
  EXPECT_EQ(read_on_text_path<EditMode>("v = { bold = {} }").error(),
            "TOML parse error at line 1, column 7\n"
            "  |\n"
            "1 | v = { bold = {} }\n"
            "  |       ^^^^\n"
            "unknown variant `bold`, expected one of `emacs`, `vi`, `nano`\n");
}

TEST(Words, WordsThatCarryAValue) {
  // `unlimited` carries no value and may be a bare word or a table form with an empty value.
  // `at_most` needs a number, so the bare word fails as a unit variant where a newtype variant was
  // expected, and a negative count fails the u64 check.
  const Case max_calls[] = {
      {"\"unlimited\"", "ok"},
      {"{ unlimited = [] }", "ok"},
      {"{ at_most = 64 }", "ok"},
      {"\"at_most\"", "invalid type: unit variant, expected newtype variant"},
      {"{ at_most = -1 }", "invalid value: integer `-1`, expected u64"},
      {"{ unlimited = 1 }", "expected table, found integer"},
      {"\"none\"", "unknown variant `none`, expected `unlimited` or `at_most`"},
      {"5", "wanted string or table", "invalid type: unit variant, expected string only"},
  };
  check_cases<MaxCalls>(max_calls);
  EXPECT_EQ(*read_on_text_path<MaxCalls>("v = { at_most = 64 }"), MaxCalls(CallsAtMost{64}));

  // CaveatScope works the same way: `all` is a bare word, and `only` carries a sequence of strings
  // whose elements are each checked.
  const Case scopes[] = {
      {"\"all\"", "ok"},
      {"{ only = [] }", "ok"},
      {"{ only = \"x\" }", "invalid type: string \"x\", expected a sequence"},
      {"{ only = [\"a\", 1] }", "invalid type: integer `1`, expected a string"},
      {"\"only\"", "invalid type: unit variant, expected newtype variant"},
      {"\"some\"", "unknown variant `some`, expected `all` or `only`"},
      {"{ all = 1 }", "expected table, found integer"},
  };
  check_cases<CaveatScope>(scopes);
  // An only list is held sorted and deduplicated: ["b", "a", "b"] reads as {"a", "b"}, and [3, 1,
  // 3] as {1, 3} for the integer scope.
  EXPECT_EQ(*read_on_table_path<CaveatScope>(R"(v = { only = ["b", "a", "b"] })"),
            CaveatScope(ScopeOnly<std::string>{{"a", "b"}}));
  EXPECT_EQ(*read_on_text_path<GenerationScope>("v = { only = [3, 1, 3] }"),
            GenerationScope(ScopeOnly<std::uint64_t>{{1, 3}}));
  EXPECT_EQ(verdict(read_on_text_path<GenerationScope>("v = { only = [-1] }")),
            "invalid value: integer `-1`, expected u64");

  // A word without a value is written as its bare string, and a word with a value as a one-key
  // table. The only list built from {"b", "a"} is written as "a", "b".
  toml::Value out;
  ASSERT_TRUE(engine::write_value(CaveatScope(ScopeAll{}), out));
  EXPECT_EQ(out, toml::Value("all"));
  ASSERT_TRUE(engine::write_value(CaveatScope(ScopeOnly<std::string>{{"b", "a"}}), out));
  EXPECT_EQ(out, toml::Value(toml::Table{{"only", toml::Value(toml::Array{toml::Value("a"), toml::Value("b")})}}));
  ASSERT_TRUE(engine::write_value(MaxCalls(CallsAtMost{64}), out));
  EXPECT_EQ(out, toml::Value(toml::Table{{"at_most", toml::Value(64)}}));
  // 1 << 63 is 9223372036854775808, one past the largest signed 64-bit integer a TOML value can
  // hold, so writing it fails.
  EXPECT_EQ(engine::write_value(GenerationScope(ScopeOnly<std::uint64_t>{{std::uint64_t{1} << 63}}), out)
                .error()
                .message,
            "u64 value was too large");
}

TEST(Words, UntaggedScope) {
  // ScopeSpec is untagged: it is either the keyword string `all` or `none`, or a list of strings.
  // Any other shape, including a keyword in table form or a wrong-case keyword, gives the single
  // no-variant message. 18446744073709551616 is 2^64, one past the largest u64: the text path
  // finds no matching form, while the table path's generic table refuses the integer itself.
  const Case cases[] = {
      {"\"all\"", "ok"},
      {"\"none\"", "ok"},
      {"[]", "ok"},
      {"[\"src\", \"docs\"]", "ok"},
      {"\"some\"", "data did not match any variant of untagged enum ScopeSpec"},
      {"\"ALL\"", "data did not match any variant of untagged enum ScopeSpec"},
      {"[\"src\", 1]", "data did not match any variant of untagged enum ScopeSpec"},
      {"1", "data did not match any variant of untagged enum ScopeSpec"},
      // A word in table form never fits a buffered value.
      {"{ all = {} }", "data did not match any variant of untagged enum ScopeSpec"},
      {"1979-05-27", "data did not match any variant of untagged enum ScopeSpec"},
      // Buffering decodes numbers: a literal that overflows fails as such,
      // while an integer beyond 64 bits only fits no form. The generic table
      // of the table path cannot hold such an integer at all.
      {"[\"src\", 18446744073709551616]", "data did not match any variant of untagged enum ScopeSpec",
       "invalid type: integer `18446744073709551616` as i128, expected any valid TOML value"},
      {"[1e999]", "floating-point number overflowed"},
      {"[10000000000000000000000000000000000000000]", "integer number overflowed"},
  };
  check_cases<ScopeSpec>(cases);
  // "none" reads as the keyword, not as a one-element list.
  EXPECT_EQ(*read_on_text_path<ScopeSpec>("v = \"none\""), ScopeSpec(ScopeKeyword::none));
  EXPECT_EQ(*read_on_table_path<ScopeSpec>(R"(v = ["src", "docs"])"),
            ScopeSpec(std::vector<std::string>{"src", "docs"}));

  // Unlike an only list, a ScopeSpec list is written in its given order, so {"b", "a"} comes out
  // as "b", "a".
  toml::Value out;
  ASSERT_TRUE(engine::write_value(ScopeSpec(ScopeKeyword::all), out));
  EXPECT_EQ(out, toml::Value("all"));
  ASSERT_TRUE(engine::write_value(ScopeSpec(std::vector<std::string>{"b", "a"}), out));
  EXPECT_EQ(out, toml::Value(toml::Array{toml::Value("b"), toml::Value("a")}));
}

}  // namespace
}  // namespace vorn::core::config
