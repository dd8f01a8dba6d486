/*
 * Table tests of the message rules: message_role picks a message's role, tool_output_text collects
 * tool texts, parse_tool_call turns tool calls from several dialects into one
 * {"function":{"arguments","name"},"id"} form, and collect_tool_calls gathers calls from an item
 * array. Each row parses its input with json::parse and compares either the result or the
 * failure's display text.
 */
#include "agent-harness/src/message_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace vorn::harness {
namespace {

// Every fixture is expected to be valid JSON; the rows under test supply their broken JSON inside
// string fields instead.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

TEST(MessageRules, TheRoleComesFromRoleThenTypeThenDefaultsToUser) {
  // A string role wins even when a type is present. A non-string role falls back to the type:
  // function_call gives "assistant" and function_call_output gives "tool". A type of "message", a
  // missing role and non-object values all give "user".
  const std::pair<const char*, const char*> cases[] = {
      {R"({"role":"system","type":"reasoning"})", "system"},
      {R"({"role":"critic"})", "critic"},
      {R"({"role":7,"type":"reasoning"})", "assistant"},
      {R"({"type":"function_call"})", "assistant"},
      {R"({"type":"function_call_output"})", "tool"},
      {R"({"type":"message"})", "user"},
      {R"({"content":"hi"})", "user"},
      {R"("hi")", "user"},
      {R"([{"role":"assistant"}])", "user"},
  };
  for (const auto& [message, role] : cases) EXPECT_EQ(message_role(parse(message)), role) << message;
}

TEST(MessageRules, ToolTextsComeFromToolMessagesAndToolResultParts) {
  // In a tool message, string content wins over output, and null content yields no text without
  // falling back to output. In other messages, only tool_result parts with string content count,
  // and a plain string content yields nothing even when it reads "tool_result".
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"role":"tool","content":"out","output":"other"})", {"out"}},
      {R"({"role":"tool","output":"other"})", {"other"}},
      {R"({"role":"tool","content":null,"output":"other"})", {}},
      {R"({"type":"function_call_output","output":"o"})", {"o"}},
      {R"({"role":"user","content":[{"type":"tool_result","content":"a"},{"type":"text","content":"b"},)"
       R"({"type":"tool_result","content":[1]},{"type":"tool_result","content":"c"}]})",
       {"a", "c"}},
      {R"({"role":"user","content":"tool_result"})", {}},
  };
  for (const auto& [message, texts] : cases) {
    const json::Value value = parse(message);
    const auto found = tool_output_text(value);
    // The returned range is copied into a vector so it can be compared with the expected texts.
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), texts) << message;
  }
}

TEST(MessageRules, ToolCallsOfEveryDialectParseToOneForm) {
  // In every accepted row the output has a "function" object holding "arguments" and "name", plus
  // an "id".
  const std::pair<const char*, const char*> cases[] = {
      // OpenAI chat: arguments as JSON text.
      {R"({"id":"x","type":"function","function":{"name":"read","arguments":"{\"path\":\"a\"}"}})",
       R"({"function":{"arguments":{"path":"a"},"name":"read"},"id":"x"})"},
      // Anthropic tool_use.
      {R"({"type":"tool_use","id":"t1","name":"f","input":{}})", R"({"function":{"arguments":{},"name":"f"},"id":"t1"})"},
      // Responses function_call: call_id decides over id.
      {R"({"type":"function_call","call_id":"c","id":"fc","name":"f","arguments":"{}"})",
       R"({"function":{"arguments":{},"name":"f"},"id":"c"})"},
      {R"({"call_id":5,"id":"y","name":"f","arguments":{}})", R"({"function":{"arguments":{},"name":"f"},"id":""})"},
      {R"({"name":" f ","input":{"a":1},"arguments":"ignored"})",
       R"({"function":{"arguments":{"a":1},"name":" f "},"id":""})"},
      {R"({"function":null,"name":"f","arguments":{}})", R"({"function":{"arguments":{},"name":"f"},"id":""})"},
      {R"({"function":{"name":"  ","arguments":"{}"}})", "frame integrity: tool function name is absent"},
      {R"({"function":"f","name":"f","arguments":{}})", "frame integrity: tool function name is absent"},
      {R"({"name":7,"arguments":{}})", "frame integrity: tool function name is absent"},
      {R"("f")", "frame integrity: tool function name is absent"},
      {R"({"name":"f","arguments":"[1]"})", "frame integrity: tool arguments must be a normalized object"},
      {R"({"name":"f"})", "frame integrity: tool arguments must be a normalized object"},
      {R"({"name":"f","arguments":"{\"a\":"})", "frame integrity: EOF while parsing a value at line 1 column 5"},
  };
  for (const auto& [call, expected] : cases) {
    const auto parsed = parse_tool_call(parse(call));
    EXPECT_EQ(parsed ? json::json_value_to_text(*parsed) : parsed.error().display(), expected) << call;
  }
}

TEST(MessageRules, CollectingToolCallsTakesFunctionCallItemsAndStopsAtAFailure) {
  const json::Value items = parse(R"([{"type":"message","role":"assistant","content":"x"},)"
                                  R"({"type":"function_call","call_id":"c1","name":"f","arguments":"{}"},)"
                                  R"({"type":"tool_use","id":"t","name":"g","input":{}}])");
  // Only the function_call item is taken; the message item and the tool_use item are skipped.
  const auto calls = collect_tool_calls(items.as_array());
  ASSERT_TRUE(calls);
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ(json::json_value_to_text((*calls)[0]), R"({"function":{"arguments":{},"name":"f"},"id":"c1"})");

  const json::Value broken = parse(R"([{"type":"function_call","name":"f","arguments":"{}"},)"
                                   R"({"type":"function_call","name":"","arguments":"{}"}])");
  // The first call is valid but the second has an empty name, so the whole collection fails with
  // that error instead of returning the valid call.
  EXPECT_EQ(collect_tool_calls(broken.as_array()).error().display(), "frame integrity: tool function name is absent");
}

}  // namespace
}  // namespace vorn::harness
