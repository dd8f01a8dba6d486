/*
 * Reads provider chat messages in place: `message_role` classifies a message, and
 * `tool_output_text` uses that role to pick either one string member or the `tool_result` parts of
 * its content. `collect_tool_calls` keeps only the `function_call` items and normalizes each
 * through `parse_tool_call`, stopping at the first error. Returned string views borrow from the
 * input value.
 */
#include "agent-harness/src/message_rules.hpp"

#include "platform/json/reader.hpp"
#include "platform/text/white_space.hpp"

namespace vorn::harness {
namespace {

// Folds "absent" and "not a string" into one null result, so callers test a single pointer.
const json::Value* string_member(const json::Value& value, std::string_view key) {
  const json::Value* found = object_member(value, key);
  return found && found->is_string() ? found : nullptr;
}

}  // namespace

std::string message_role(const json::Value& message) {
  // A string role wins over any type and is returned verbatim, whatever its text.
  if (const json::Value* role = string_member(message, "role")) return std::string(role->as_string());
  if (const json::Value* type = string_member(message, "type")) {
    const std::string_view word = type->as_string();
    // For example, `{"type":"function_call"}` with no role gives "assistant".
    if (word == "reasoning" || word == "function_call") return "assistant";
    if (word == "function_call_output") return "tool";
  }
  return "user";
}

std::vector<std::string_view> tool_result_texts(const json::Value& content) {
  std::vector<std::string_view> texts;
  if (!content.is_array()) return texts;
  // Parts without a string type or a string content are skipped silently; the kept texts stay in
  // part order.
  for (const json::Value& part : content.as_array()) {
    const json::Value* type = string_member(part, "type");
    const json::Value* text = string_member(part, "content");
    if (type && type->as_string() == "tool_result" && text) texts.push_back(text->as_string());
  }
  return texts;
}

std::vector<std::string_view> tool_output_text(const json::Value& message) {
  // If "content" is present but not a string, the result is empty; "output" is consulted only when
  // "content" is absent.
  if (message_role(message) == "tool") {
    const json::Value* value = object_member(message, "content");
    if (!value) value = object_member(message, "output");
    if (value && value->is_string()) return {value->as_string()};
    return {};
  }
  const json::Value* content = object_member(message, "content");
  return content ? tool_result_texts(*content) : std::vector<std::string_view>{};
}

std::expected<json::Value, HarnessError> parse_tool_call(const json::Value& call) {
  const json::Value* name = nullptr;
  const json::Value* arguments = nullptr;
  const json::Value* function = object_member(call, "function");
  // A null "function" counts as absent, so the call is read in the flat form.
  if (function && !function->is_null()) {
    name = object_member(*function, "name");
    arguments = object_member(*function, "arguments");
  } else {
    name = object_member(call, "name");
    // In the flat form, "input" is preferred over "arguments".
    arguments = object_member(call, "input");
    if (!arguments) arguments = object_member(call, "arguments");
  }
  // A name of only white space, such as "  ", fails; the trim is only for this check.
  if (!name || !name->is_string() || text::trim(name->as_string()).empty())
    return std::unexpected(HarnessError::integrity("tool function name is absent"));

  json::Value parsed;
  // Text arguments are parsed as JSON, so `"{\"a\":1}"` becomes an object, while `"[1]"` parses
  // but is refused below.
  if (arguments && arguments->is_string()) {
    auto read = json::parse(arguments->as_string());
    if (!read) return std::unexpected(json_error_to_integrity(read.error()));
    parsed = std::move(*read);
  } else if (arguments) {
    parsed = *arguments;
  }
  if (!parsed.is_object()) return std::unexpected(HarnessError::integrity("tool arguments must be a normalized object"));

  // A present "call_id" decides, even when it is not a string.
  const json::Value* id = object_member(call, "call_id");
  if (!id) id = object_member(call, "id");
  // An absent or non-string id becomes empty text rather than a failure.
  const std::string_view id_text = id && id->is_string() ? id->as_string() : std::string_view();

  json::Object normalized_function;
  // The name is stored as given, untrimmed.
  normalized_function.insert_or_assign("name", json::Value(name->as_string()));
  normalized_function.insert_or_assign("arguments", std::move(parsed));
  json::Object normalized;
  normalized.insert_or_assign("id", json::Value(id_text));
  normalized.insert_or_assign("function", json::Value(std::move(normalized_function)));
  return json::Value(std::move(normalized));
}

std::expected<std::vector<json::Value>, HarnessError> collect_tool_calls(std::span<const json::Value> items) {
  std::vector<json::Value> calls;
  for (const json::Value& item : items) {
    const json::Value* type = string_member(item, "type");
    // Items without a string "type" of "function_call" are skipped.
    if (!type || type->as_string() != "function_call") continue;
    auto call = parse_tool_call(item);
    // On the first failure the calls collected so far are discarded.
    if (!call) return std::unexpected(std::move(call.error()));
    calls.push_back(std::move(*call));
  }
  return calls;
}

}  // namespace vorn::harness
