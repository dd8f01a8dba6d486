/*
 * Tests three provider renderers on the same kind of message lists: OpenAI chat, Anthropic and
 * Responses. Each helper turns a renderer's result, or its failure's display text, into one
 * compact JSON text, so a table row pins the exact body. The OpenAI and Anthropic renderers can
 * fail on system-message order or content. The Responses renderer returns its input directly and
 * has no failure path.
 */
#include "agent-harness/src/provider_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/tests/session_fixtures.hpp"

namespace vorn::harness {
namespace {

using testing::json_of;
using testing::messages_of;

// Each rule's result as one JSON text (or the failure's display text), so a
// table row pins the exact bytes a request body would carry.
json::Value optional_text(const std::optional<std::string>& text) {
  // An absent system text or instructions text is shown as JSON null, which is why rows read
  // "system":null.
  return text ? json::Value(*text) : json::Value();
}

std::string openai(std::string_view messages) {
  auto rendered = render_openai_chat(messages_of(messages));
  if (!rendered) return rendered.error().display();
  json::Array list;
  for (json::Value& message : *rendered) list.push_back(std::move(message));
  // The rendered messages are moved into one array, so the row compares the whole list at once.
  return compact_json(json::Value(std::move(list)));
}

std::string anthropic(std::string_view messages) {
  auto rendered = render_anthropic(messages_of(messages));
  if (!rendered) return rendered.error().display();
  json::Object shown;
  shown.insert_or_assign("system", optional_text(rendered->system));
  shown.insert_or_assign("messages", json::Value(std::move(rendered->messages)));
  return compact_json(json::Value(std::move(shown)));
}

std::string responses(std::string_view messages) {
  // This renderer returns no error type, so every row yields JSON.
  ResponsesInput rendered = render_responses(messages_of(messages));
  json::Object shown;
  shown.insert_or_assign("instructions", optional_text(rendered.instructions));
  shown.insert_or_assign("input", json::Value(std::move(rendered.input)));
  return compact_json(json::Value(std::move(shown)));
}

struct Case {
  const char* messages;
  const char* expected;
};

TEST(ProviderMessages, OpenAiChatMergesLeadingSystemMessagesAndRefusesLateOnes) {
  // Leading system messages are joined with a blank line between them, keeping the first message's
  // name. A message list with one system message passes through unchanged, even with non-text
  // content.
  const Case cases[] = {
      {R"([{"role":"system","content":"A","name":"n"},{"role":"system","content":"B"},{"role":"user","content":"Q"}])",
       R"([{"content":"A\n\nB","name":"n","role":"system"},{"content":"Q","role":"user"}])"},
      // One system message is never inspected, whatever its content.
      {R"([{"role":"system","content":[{"type":"text"}]},{"role":"user","content":"Q"}])",
       R"([{"content":[{"type":"text"}],"role":"system"},{"content":"Q","role":"user"}])"},
      {R"([])", R"([])"},
      {R"([{"role":"user","content":"Q"},{"role":"system","content":"A"}])",
       "invalid proposal: invalid OpenAI chat message order: system messages must precede conversation history"},
      // The order is checked before any system text is taken.
      {R"([{"role":"system","content":1},{"role":"system","content":"B"},{"role":"user"},{"role":"system"}])",
       "invalid proposal: invalid OpenAI chat message order: system messages must precede conversation history"},
      {R"([{"role":"system","content":"A"},{"role":"system","content":null}])",
       "invalid proposal: invalid OpenAI chat system message: content must be text before coalescing"},
  };
  for (const auto& [messages, expected] : cases) EXPECT_EQ(openai(messages), expected) << messages;
}

TEST(ProviderMessages, AnthropicMapsToolExchangesIntoMergedUserAndAssistantParts) {
  const Case cases[] = {
      {R"([{"role":"system","content":"S"},{"role":"user","content":"T1"},)"
       R"({"role":"assistant","content":"","tool_calls":[{"id":"I","type":"function",)"
       R"("function":{"name":"N","arguments":"{\"path\":\"a.txt\",\"n\":2}"}}]},)"
       R"({"role":"tool","tool_call_id":"I","content":"R"},{"role":"user","content":"T2"}])",
       R"({"messages":[{"content":[{"text":"T1","type":"text"}],"role":"user"},)"
       R"({"content":[{"id":"I","input":{"n":2,"path":"a.txt"},"name":"N","type":"tool_use"}],"role":"assistant"},)"
       R"({"content":[{"content":"R","tool_use_id":"I","type":"tool_result"},{"text":"T2","type":"text"}],)"
       R"("role":"user"}],"system":"S"})"},
      // Arguments: text that is not JSON, a JSON array, null beside an input object, a flat call.
      {R"([{"role":"assistant","tool_calls":[{"id":"a","function":{"name":"f","arguments":"notjson"}},)"
       R"({"id":"b","function":{"name":"g","arguments":"[1]"}},)"
       R"({"id":"c","function":{"name":"h","arguments":null,"input":{"k":true}}},)"
       R"({"id":"d","name":"flat","input":{"x":1}},{"id":5,"function":{"arguments":7}},"odd"]}])",
       R"({"messages":[{"content":[{"id":"a","input":{},"name":"f","type":"tool_use"},)"
       R"({"id":"b","input":[1],"name":"g","type":"tool_use"},)"
       R"({"id":"c","input":{"k":true},"name":"h","type":"tool_use"},)"
       R"({"id":"d","input":{"x":1},"name":"flat","type":"tool_use"},)"
       R"({"id":"","input":{},"name":"","type":"tool_use"},{"id":"","input":{},"name":"","type":"tool_use"}],)"
       R"("role":"assistant"}],"system":null})"},
      // Users merge, empty ones vanish, an empty assistant lets its neighbours merge, other roles are user text.
      {R"([{"role":"user","content":"a"},{"role":"user","content":""},{"role":"developer","content":"b"},)"
       R"({"role":"assistant","content":""},{"content":"c"},{"role":"critic","content":"d"}])",
       R"({"messages":[{"content":[{"text":"a","type":"text"},{"text":"b","type":"text"},{"text":"c","type":"text"},)"
       R"({"text":"d","type":"text"}],"role":"user"}],"system":null})"},
      // A tool message without texts still answers, with empty ids and content.
      {R"([{"role":"tool","content":[1]}])",
       R"({"messages":[{"content":[{"content":"","tool_use_id":"","type":"tool_result"}],"role":"user"}],)"
       R"("system":null})"},
      {R"([{"role":"system","content":"A"},{"role":"system","content":"B"}])",
       R"({"messages":[],"system":"A\n\nB"})"},
      {R"([{"role":"user","content":"Q"},{"role":"system","content":"A"}])",
       "invalid proposal: invalid Anthropic message order: system messages must precede conversation history"},
      {R"([{"role":"system","content":["A"]},{"role":"user","content":"Q"}])",
       "invalid proposal: invalid Anthropic system message: content must be text before coalescing"},
  };
  for (const auto& [messages, expected] : cases) EXPECT_EQ(anthropic(messages), expected) << messages;
}

TEST(ProviderMessages, OnlyTheFinalAssistantTextLosesItsTrailingWhiteSpace) {
  const Case cases[] = {
      {R"([{"role":"user","content":"q"},{"role":"assistant","content":"x \n"}])",
       R"({"messages":[{"content":[{"text":"q","type":"text"}],"role":"user"},)"
       R"({"content":[{"text":"x","type":"text"}],"role":"assistant"}],"system":null})"},
      // Unicode white space (no-break space, ideographic space) counts, leading blanks stay.
      {R"([{"role":"assistant","content":" x\u00a0\u3000"}])",
       R"({"messages":[{"content":[{"text":" x","type":"text"}],"role":"assistant"}],"system":null})"},
      {R"([{"role":"assistant","content":" \n\t"}])",
       R"({"messages":[{"content":[{"text":"","type":"text"}],"role":"assistant"}],"system":null})"},
      {R"([{"role":"assistant","content":"x \n"},{"role":"user","content":"q"}])",
       R"({"messages":[{"content":[{"text":"x \n","type":"text"}],"role":"assistant"},)"
       R"({"content":[{"text":"q","type":"text"}],"role":"user"}],"system":null})"},
      {R"([{"role":"assistant","content":"x ","tool_calls":[{"id":"i","name":"n","input":{}}]}])",
       R"({"messages":[{"content":[{"text":"x ","type":"text"},{"id":"i","input":{},"name":"n","type":"tool_use"}],)"
       R"("role":"assistant"}],"system":null})"},
  };
  for (const auto& [messages, expected] : cases) EXPECT_EQ(anthropic(messages), expected) << messages;
}

TEST(ProviderMessages, ResponsesGathersInstructionsAndCopiesTypedItems) {
  const Case cases[] = {
      {R"([{"role":"system","content":"A"},{"role":"developer","content":"B"},{"role":"user","content":"Q"},)"
       R"({"type":"function_call_output","call_id":"c","output":"F"}])",
       R"({"input":[{"content":"Q","role":"user"},{"call_id":"c","output":"F","type":"function_call_output"}],)"
       R"("instructions":"A\n\nB"})"},
      {R"([])", R"({"input":[],"instructions":null})"},
      // No order rule here; array content and odd values fall back to user text.
      {R"([{"role":"user","content":[{"type":"input_text"}]},{"role":"system"},{"type":null},3])",
       R"({"input":[{"content":"","role":"user"},{"type":null},{"content":"","role":"user"}],"instructions":""})"},
      {R"([{"role":"assistant","content":"a"},{"role":"system","content":"late"}])",
       R"({"input":[{"content":"a","role":"assistant"}],"instructions":"late"})"},
  };
  for (const auto& [messages, expected] : cases) EXPECT_EQ(responses(messages), expected) << messages;
}

}  // namespace
}  // namespace vorn::harness
