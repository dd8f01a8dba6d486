/*
 * Turns the journal's chat messages into the message arrays of OpenAI chat, Anthropic and
 * Responses request bodies. For OpenAI chat and Anthropic, system messages must lead the
 * conversation, and their string contents are joined with a blank line. Responses instead gathers
 * system and developer text from anywhere. For Anthropic, tool messages become user tool_result
 * parts and assistant tool calls become tool_use parts, runs of one role are merged by
 * append_role_parts, and the final assistant text is trimmed. Members are read leniently: a
 * missing or non-string value counts as empty text.
 */
#include "agent-harness/src/provider_messages.hpp"

#include <string_view>

#include "agent-harness/src/message_rules.hpp"
#include "platform/json/reader.hpp"
#include "platform/text/white_space.hpp"

namespace vorn::harness {
namespace {

// Used both to join leading system texts and to join Responses instructions.
constexpr std::string_view kBlankLine = "\n\n";

// Any absent or non-string member becomes "", so a numeric id or a structured content renders as
// empty text.
std::string_view string_or_empty(const json::Value* value) {
  return value && value->is_string() ? value->as_string() : std::string_view();
}

bool has_role(const json::Value& message, std::string_view role) { return member_is(message, "role", role); }

// Leading system messages, or the order failure when a system message
// follows the conversation.
std::expected<std::size_t, HarnessError> leading_system_count(std::span<const json::Value> messages,
                                                              std::string_view dialect) {
  // For example, roles [system, system, user, system] give a leading count of 2 and then fail at
  // index 3. [user, system] fails with a count of 0. An empty input gives 0.
  std::size_t leading = 0;
  while (leading < messages.size() && has_role(messages[leading], "system")) ++leading;
  for (std::size_t i = leading; i < messages.size(); ++i)
    if (has_role(messages[i], "system"))
      return std::unexpected(HarnessError::proposal("invalid " + std::string(dialect) +
                                                    " message order: system messages must precede conversation history"));
  return leading;
}

std::expected<std::string, HarnessError> joined_system_text(std::span<const json::Value> system_messages,
                                                            std::string_view dialect) {
  std::string joined;
  for (std::size_t i = 0; i < system_messages.size(); ++i) {
    // Every content must be a string, or the whole join fails. Contents "A" and "B" give "A\n\nB",
    // and a single content is returned as is.
    const json::Value* content = object_member(system_messages[i], "content");
    if (!content || !content->is_string())
      return std::unexpected(HarnessError::proposal("invalid " + std::string(dialect) +
                                                    " system message: content must be text before coalescing"));
    if (i > 0) joined += kBlankLine;
    joined += content->as_string();
  }
  return joined;
}

json::Value text_part(std::string_view text) {
  json::Object part;
  part.insert_or_assign("type", json::Value("text"));
  part.insert_or_assign("text", json::Value(text));
  return json::Value(std::move(part));
}

// Appends parts for `role`, merging into the last message when it has that
// role and an array content: runs of one role become one message.
void append_role_parts(std::string_view role, json::Array parts, json::Array& messages) {
  // Empty parts add nothing. An assistant message with empty text and no tool calls, or a user
  // message with empty content, disappears from the output.
  if (parts.empty()) return;
  // Tool results are user parts, so a tool result followed by a user message, or several tool
  // results in a row, merge into one user message.
  if (!messages.empty() && has_role(messages.back(), role)) {
    json::Value* content = messages.back().as_object().find("content");
    if (content && content->is_array()) {
      for (json::Value& part : parts) content->as_array().push_back(std::move(part));
      return;
    }
  }
  json::Object message;
  message.insert_or_assign("role", json::Value(role));
  message.insert_or_assign("content", json::Value(std::move(parts)));
  messages.emplace_back(std::move(message));
}

// A request may not end in assistant text with trailing white space, so the
// last text part of a final assistant message is trimmed.
void trim_final_assistant_text(json::Array& messages) {
  // Only a final assistant message whose last part is a text part is trimmed. A trailing tool_use
  // part leaves the text before it untouched.
  if (messages.empty() || !has_role(messages.back(), "assistant")) return;
  json::Value* content = messages.back().as_object().find("content");
  if (!content || !content->is_array() || content->as_array().empty()) return;
  json::Value& last = content->as_array().back();
  const json::Value* text = object_member(last, "text");
  if (!member_is(last, "type", "text") || !text || !text->is_string()) return;
  const std::string_view trimmed = text::trim_end(text->as_string());
  // The text is rewritten only when trimming removed something.
  if (trimmed.size() != text->as_string().size())
    last.as_object().insert_or_assign("text", json::Value(std::string(trimmed)));
}

}  // namespace

std::expected<std::vector<json::Value>, HarnessError> render_openai_chat(std::span<const json::Value> messages) {
  auto leading = leading_system_count(messages, "OpenAI chat");
  if (!leading) return std::unexpected(std::move(leading.error()));
  // With fewer than two leading system messages, the input is copied unchanged, and a lone system
  // message's content is not checked for text.
  if (*leading < 2) return std::vector<json::Value>(messages.begin(), messages.end());
  auto joined = joined_system_text(messages.first(*leading), "OpenAI chat");
  if (!joined) return std::unexpected(std::move(joined.error()));
  std::vector<json::Value> rendered;
  rendered.reserve(messages.size() - *leading + 1);
  // The first system message is copied, so its other members survive. Members of the later system
  // messages are dropped. For example, [system "A", system "B", user] becomes [system "A\n\nB",
  // user].
  json::Value merged = messages.front();
  merged.as_object().insert_or_assign("content", json::Value(std::move(*joined)));
  rendered.push_back(std::move(merged));
  rendered.insert(rendered.end(), messages.begin() + static_cast<std::ptrdiff_t>(*leading), messages.end());
  return rendered;
}

json::Value tool_use_part(const json::Value& call) {
  const json::Value* function = object_member(call, "function");
  // Reads name and arguments from a chat call's function object, or from the call itself when the
  // call is flat. The id is always taken from the call.
  const json::Value& holder = function && function->is_object() ? *function : call;
  const json::Value* arguments = object_member(holder, "arguments");
  // A null or absent arguments falls back to input.
  if (!arguments || arguments->is_null()) arguments = object_member(holder, "input");

  json::Value input{json::Object()};
  if (arguments && arguments->is_string()) {
    // Arguments a model wrote need not be JSON; such a call carries no input.
    if (auto parsed = json::parse(arguments->as_string())) input = std::move(*parsed);
  } else if (arguments && arguments->is_object()) {
    input = *arguments;
  }
  json::Object part;
  part.insert_or_assign("type", json::Value("tool_use"));
  part.insert_or_assign("id", json::Value(string_or_empty(object_member(call, "id"))));
  part.insert_or_assign("name", json::Value(string_or_empty(object_member(holder, "name"))));
  part.insert_or_assign("input", std::move(input));
  return json::Value(std::move(part));
}

// Leading system texts become the separate system string. Each remaining message is mapped by
// role, and consecutive results of one role are merged. Any role other than tool and assistant is
// rendered as user.
std::expected<AnthropicMessages, HarnessError> render_anthropic(std::span<const json::Value> messages) {
  auto leading = leading_system_count(messages, "Anthropic");
  if (!leading) return std::unexpected(std::move(leading.error()));
  AnthropicMessages rendered;
  if (*leading > 0) {
    auto joined = joined_system_text(messages.first(*leading), "Anthropic");
    if (!joined) return std::unexpected(std::move(joined.error()));
    rendered.system = std::move(*joined);
  }
  for (const json::Value& message : messages.subspan(*leading)) {
    const std::string_view content = string_or_empty(object_member(message, "content"));
    json::Array parts;
    // The chat tool_call_id is carried as tool_use_id, and the result is placed in a user message.
    if (has_role(message, "tool")) {
      json::Object result;
      result.insert_or_assign("type", json::Value("tool_result"));
      result.insert_or_assign("tool_use_id", json::Value(string_or_empty(object_member(message, "tool_call_id"))));
      result.insert_or_assign("content", json::Value(content));
      parts.emplace_back(std::move(result));
      append_role_parts("user", std::move(parts), rendered.messages);
    } else if (has_role(message, "assistant")) {
      if (!content.empty()) parts.push_back(text_part(content));
      if (const json::Value* calls = object_member(message, "tool_calls"); calls && calls->is_array())
        for (const json::Value& call : calls->as_array()) parts.push_back(tool_use_part(call));
      append_role_parts("assistant", std::move(parts), rendered.messages);
    } else {
      if (!content.empty()) parts.push_back(text_part(content));
      append_role_parts("user", std::move(parts), rendered.messages);
    }
  }
  trim_final_assistant_text(rendered.messages);
  return rendered;
}

// Never fails. An item with a type member is copied whole, whatever its role. A message without a
// string role counts as user. For example, [system "A", user "hi", developer "B"] gives
// instructions "A\n\nB" and input [{role user, content hi}].
ResponsesInput render_responses(std::span<const json::Value> messages) {
  ResponsesInput rendered;
  for (const json::Value& message : messages) {
    if (object_member(message, "type")) {
      rendered.input.push_back(message);
      continue;
    }
    const json::Value* role_value = object_member(message, "role");
    const std::string_view role = role_value && role_value->is_string() ? role_value->as_string() : "user";
    const std::string_view content = string_or_empty(object_member(message, "content"));
    if (role == "system" || role == "developer") {
      // The separator is added even when the earlier content was empty: system "" then system "B"
      // gives "\n\nB".
      if (rendered.instructions) {
        *rendered.instructions += kBlankLine;
        *rendered.instructions += content;
      } else {
        rendered.instructions = std::string(content);
      }
      continue;
    }
    json::Object item;
    item.insert_or_assign("role", json::Value(role));
    item.insert_or_assign("content", json::Value(content));
    rendered.input.emplace_back(std::move(item));
  }
  return rendered;
}

}  // namespace vorn::harness
