/*
 * Tests the task reply's JSON form: the keys and escapes of new replies, and read-then-write round
 * trips that put keys in field order and drop nulls. It also covers the array form, each
 * end-reason word, the cost's float style, and the exact text and position of reader errors.
 * rewrite's output shows what the reader kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vorn-acp-worker/src/wire.hpp"

namespace vorn::acp_worker {
namespace {

TaskReply reply(std::string model_id, std::string content, std::string diff, bool applied,
                std::optional<std::string> shape = std::nullopt) {
  // value() throws when create fails. Every caller passes a non-empty model_id.
  return TaskReply::create(std::move(model_id), std::move(content), std::move(diff), applied, std::move(shape)).value();
}

std::string rewrite(std::string_view text) {
  auto read = task_reply_from_json(text);
  // A failed read fails the test, and rewrite then returns the empty text, so the comparison fails
  // too.
  EXPECT_TRUE(read) << read.error().display();
  return read ? task_reply_to_json(*read) : std::string();
}

TEST(TaskReplyWire, FreshRepliesWriteTheirFiveOrSixKeys) {
  // There are five keys when emission_shape is absent and six when it is set. raw_emission and
  // metrics never appear, since create leaves them unset.
  EXPECT_EQ(task_reply_to_json(reply("m", "c", "d", false)),
            R"({"model_id":"m","content":"c","diff":"d","empty_diff":false,"diff_applied":false})");
  // A diff of a space and a newline writes empty_diff as true.
  EXPECT_EQ(task_reply_to_json(reply("m", "", " \n", true, "prose")),
            R"({"model_id":"m","content":"","diff":" \n","empty_diff":true,"diff_applied":true,)"
            R"("emission_shape":"prose"})");
  // Minimal escapes: control characters, quote and backslash only.
  EXPECT_EQ(task_reply_to_json(reply("m", "\"\\\b\t\n\f\r\x01\x1f\x7f/\xC3\xA9", "", false)),
            "{\"model_id\":\"m\",\"content\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xC3\xA9\",\"diff\":\"\","
            "\"empty_diff\":true,\"diff_applied\":false}");
}

TEST(TaskReplyWire, ReadingKeepsValuesAndWritesFieldOrder) {
  // The input gives the keys in reverse order, an empty model_id, a null cost, hallucinations of 0
  // and an unknown zzz key. The output follows field order, keeps the empty model_id, and keeps
  // empty_diff false although the diff is empty. The cost, hallucinations and zzz are dropped.
  EXPECT_EQ(rewrite(R"({"metrics":{"endpoint":"e","model_id":"m","elapsed_ms":5,"hallucinations":0,)"
                    R"("cost_usd":null,"zzz":1},"diff_applied":true,"empty_diff":false,"diff":"","content":"c",)"
                    R"("model_id":""})"),
            R"({"model_id":"","content":"c","diff":"","empty_diff":false,"diff_applied":true,)"
            R"("metrics":{"elapsed_ms":5,"model_id":"m","endpoint":"e"}})");

  // elapsed_ms holds the largest u64 and input_tokens the largest u32. Both survive the round trip
  // exactly.
  const std::string full =
      R"({"model_id":"m","content":"c","diff":"+x","empty_diff":false,"diff_applied":false,)"
      R"("emission_shape":"whole_files","raw_emission":"FILE: a\nx","metrics":{"elapsed_ms":18446744073709551615,)"
      R"("usage":{"input_tokens":4294967295,"output_tokens":0},"attempts":{"attempts":2,"usage_missing":1,)"
      R"("in_tokens":10,"out_tokens":20,"usage_complete":false},"cost_usd":0.25,"model_id":"mm","endpoint":"ep",)"
      R"("hallucinations":3,"end_reason":"verification_incomplete"}})";
  EXPECT_EQ(rewrite(full), full);
  // White space around the object is accepted on reading and not written back.
  EXPECT_EQ(rewrite(" \r\n\t" + full + "\n "), full);

  auto read = task_reply_from_json(full);
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->metrics);
  EXPECT_EQ(read->metrics->hallucinations, 3u);
  EXPECT_EQ(read->metrics->end_reason, EndReason::verification_incomplete);
  EXPECT_EQ(read->raw_emission, "FILE: a\nx");
  // A plain copy keeps raw_emission and metrics, so it writes the same text.
  TaskReply copy = *read;
  EXPECT_EQ(task_reply_to_json(copy), full);
}

TEST(TaskReplyWire, AlternativeFormsAreAccepted) {
  // Array form: the elements follow field order, and the trailing optional parts may be left off,
  // so five elements are enough.
  EXPECT_EQ(rewrite(R"(["m","c","d",true,false])"),
            R"({"model_id":"m","content":"c","diff":"d","empty_diff":true,"diff_applied":false})");
  // Here emission_shape is null and metrics is itself an array: usage is [1,2], attempts and cost
  // are null, and end_reason is left off.
  EXPECT_EQ(rewrite(R"(["m","c","d",true,false,null,"raw",[7,[1,2],null,null,"x","y"]])"),
            R"({"model_id":"m","content":"c","diff":"d","empty_diff":true,"diff_applied":false,)"
            R"("raw_emission":"raw","metrics":{"elapsed_ms":7,"usage":{"input_tokens":1,"output_tokens":2},)"
            R"("model_id":"x","endpoint":"y"}})");
  // In object form, nulls for optional parts read as absent. end_reason may also be an object
  // whose only key is the word with a null value. Both are written back in the plain form.
  EXPECT_EQ(rewrite(R"({"model_id":"m","content":"c","diff":"d","empty_diff":true,"diff_applied":false,)"
                    R"("emission_shape":null,"raw_emission":null,"metrics":{"elapsed_ms":1,"model_id":"x",)"
                    R"("endpoint":"y","end_reason":{"completed":null},"usage":null,"attempts":null}})"),
            R"({"model_id":"m","content":"c","diff":"d","empty_diff":true,"diff_applied":false,)"
            R"("metrics":{"elapsed_ms":1,"model_id":"x","endpoint":"y","end_reason":"completed"}})");
}

TEST(TaskReplyWire, EachEndReasonIsReadAndWrittenAsItsExactWord) {
  const std::string head = R"({"model_id":"m","content":"c","diff":"d","empty_diff":false,"diff_applied":false,)"
                           R"("metrics":{"elapsed_ms":1,"model_id":"x","endpoint":"y","end_reason":")";
  // Walking by index also checks that word i reads as enumerator i and is written back unchanged.
  for (std::size_t i = 0; i < kEndReasonWords.size(); ++i) {
    const std::string text = head + std::string(kEndReasonWords[i]) + "\"}}";
    auto read = task_reply_from_json(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->metrics->end_reason, static_cast<EndReason>(i)) << text;
    EXPECT_EQ(task_reply_to_json(*read), text);
  }
  // Pins the table to the enum at its last value.
  EXPECT_EQ(kEndReasonWords[static_cast<std::size_t>(EndReason::verification_incomplete)], "verification_incomplete");
  // Words must match exactly, so a trailing space or the empty word is refused.
  for (const std::string word : {"completed ", ""}) EXPECT_FALSE(task_reply_from_json(head + word + "\"}}")) << word;
}

TEST(TaskReplyWire, CostUsesTheTaskReplyFloatStyle) {
  // Large values switch to exponent form between 9999999999999998 and 1e16, and small ones between
  // 1e-5 and 1.5e-7. The exponent has no plus sign, whole decimals keep ".0", and NaN and both
  // infinities become null.
  const std::pair<double, const char*> cases[] = {
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {2.0, "2.0"},
      {0.0, "0.0"},
      {1e-5, "0.00001"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.1, "0.1"},
      {-3.25e20, "-3.25e20"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [cost, text] : cases) {
    TaskReply r = reply("m", "c", "d", false);
    // cost_usd is followed by model_id in field order, which is why the search expects a comma
    // after the value.
    r.metrics = TurnMetrics{.elapsed_ms = 1, .cost_usd = cost, .model_id = "x", .endpoint = "y"};
    const std::string written = task_reply_to_json(r);
    EXPECT_NE(written.find(std::string("\"cost_usd\":") + text + ","), std::string::npos) << written;
    auto back = task_reply_from_json(written);
    ASSERT_TRUE(back) << back.error().display();
    // A finite cost reads back equal. A non-finite cost was written as null and so reads back
    // absent.
    if (std::isfinite(cost)) EXPECT_EQ(back->metrics->cost_usd, cost);
    else EXPECT_FALSE(back->metrics->cost_usd);
  }
}

TEST(TaskReplyWire, ReaderErrorsCarryTheirPosition) {
  const std::string head = R"({"model_id":"m","content":"c","diff":"","empty_diff":true,"diff_applied":false)";
  const std::string metrics_head = head + R"(,"metrics":{"elapsed_ms":1,"model_id":"x","endpoint":"y")";
  // A position is the 1-based line and column of the last character read when the error was found,
  // and the empty text gives column 0. head is 78 characters, so in head + "} x" the x is at
  // column 81, and in head + "}{}" the second brace is at column 80. A ninth array element fails
  // as trailing characters at its own column, 40.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"model_id":"m","content":"c"})", "missing field `diff` at line 1 column 30"},
      {"{}", "missing field `model_id` at line 1 column 2"},
      {head + "} x", "trailing characters at line 1 column 81"},
      {head + "}{}", "trailing characters at line 1 column 80"},
      {"5", "invalid type: integer `5`, expected struct TaskReply at line 1 column 1"},
      {R"(["m","c"])", "invalid length 2, expected struct TaskReply with 8 elements at line 1 column 9"},
      {R"(["m","c","d",true,false,null,null,null,1])", "trailing characters at line 1 column 40"},
      {R"({"model_id":"m","diff":"","diff":""})", "duplicate field `diff` at line 1 column 32"},
      {R"({"model_id":"m","empty_diff":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 35"},
      {R"({"model_id":1})", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {metrics_head + R"(,"hallucinations":-1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 154"},
      {metrics_head + R"(,"hallucinations":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 162"},
      {metrics_head + R"(,"hallucinations":1.0}})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 155"},
      {metrics_head + R"(,"hallucinations":null}})", "invalid type: null, expected u32 at line 1 column 156"},
      {metrics_head + R"(,"end_reason":"Completed"}})",
       "unknown variant `Completed`, expected one of `completed`, `awaiting_operator`, `narration_cap_exhausted`, "
       "`narration_final_round`, `round_cap`, `run_allowance`, `no_progress`, `empty`, `cancelled`, `failed`, "
       "`repair_exhausted`, `verification_incomplete` at line 1 column 159"},
      {head + R"(,"metrics":{"model_id":"x","endpoint":"y"}})", "missing field `elapsed_ms` at line 1 column 120"},
      {metrics_head + R"(,"attempts":{"attempts":1,"in_tokens":1}}})",
       "missing field `usage_missing` at line 1 column 174"},
      {metrics_head + R"(,"usage":[1]}})", "invalid length 1, expected struct TokenUsage with 2 elements at line 1 column 146"},
      {metrics_head + R"(,"cost_usd":"1"}})", "invalid type: string \"1\", expected f64 at line 1 column 149"},
      {"{\"model_id\":\"m\",\n\"content\":5}", "invalid type: integer `5`, expected a string at line 2 column 11"},
  };
  for (const auto& [text, message] : cases) {
    auto read = task_reply_from_json(text);
    ASSERT_FALSE(read) << text;
    // display() appends the position, so the whole message fixes both the text and the place.
    EXPECT_EQ(read.error().display(), message) << text;
  }
}

}  // namespace
}  // namespace vorn::acp_worker
