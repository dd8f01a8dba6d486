#pragma once
// Rules over chat messages in the three provider dialects (OpenAI chat,
// Anthropic messages, OpenAI Responses), which the harness never converts:
// the role of a message, the tool-result texts it carries, and the one
// normalized form of a tool call,
//   {"id": text, "function": {"name": text, "arguments": object}}
// into which chat tool calls, Anthropic tool_use parts and Responses
// function_call items are all parsed. Pure functions of their input.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent-harness/src/harness_error.hpp"
#include "platform/json/member.hpp"
#include "platform/json/value.hpp"

namespace vorn::harness {

using json::member_is;
using json::object_member;

// A string "role"; else by a string "type" ("reasoning" and "function_call":
// assistant, "function_call_output": tool, any other: user); else "user".
std::string message_role(const json::Value& message);

// The texts below are views into the value given, valid while it lives.

// The "content" strings of the parts of a content array whose "type" is
// "tool_result"; nothing when `content` is not an array.
std::vector<std::string_view> tool_result_texts(const json::Value& content);

// The tool output texts of a message: for role "tool" its "content" (or,
// without that key, its "output") when a string; for other roles the
// tool-result texts of its "content".
std::vector<std::string_view> tool_output_text(const json::Value& message);

// Integrity "tool function name is absent" (no string name with more than
// white space, or not an object), "tool arguments must be a normalized
// object", or the JSON reader's text for arguments given as unreadable text.
std::expected<json::Value, HarnessError> parse_tool_call(const json::Value& call);

// The normalized calls of the items whose "type" is "function_call", in
// order; the first failure ends the walk.
std::expected<std::vector<json::Value>, HarnessError> collect_tool_calls(std::span<const json::Value> items);

}  // namespace vorn::harness
