#include "vorn-inference/src/openai_assemble.hpp"

#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-core/src/stream_errors.hpp"
#include "vorn-inference/src/openai_stream.hpp"

namespace vorn::inference {
namespace {

using core::ErrorChain;

enum class Fault { none, cut_off, invalid };

std::unexpected<ErrorChain> failure(std::string_view text) {
  return std::unexpected(ErrorChain::message(std::string(text)));
}

json::Value tool_call_object(const ToolCallAccumulator& call) {
  std::string_view name = call.name;
  std::string arguments = call.arguments;
  const std::string_view trimmed_name = text::trim(call.name);
  if (!trimmed_name.empty()) {
    const std::string_view trimmed_arguments = text::trim(call.arguments);
    if (trimmed_arguments.empty()) {
      name = trimmed_name;
      arguments = "{}";
    } else if (auto parsed = json::parse(trimmed_arguments); parsed && parsed->is_object()) {
      name = trimmed_name;
      arguments = json::json_value_to_text(*parsed);
    }
  }
  json::Object function;
  function.insert_or_assign("arguments", json::Value(arguments));
  function.insert_or_assign("name", json::Value(name));
  json::Object object;
  object.insert_or_assign("function", json::Value(std::move(function)));
  if (call.id) object.insert_or_assign("id", json::Value(*call.id));
  object.insert_or_assign("type", json::Value("function"));
  return json::Value(std::move(object));
}

std::expected<json::Value, ErrorChain> plain_json(std::string_view text, Fault fault) {
  auto parsed = json::parse(text);
  if (!parsed) return failure(parsed.error().display());
  if (is_error_frame(*parsed)) return std::unexpected(stream_error_from_frame(*parsed));
  if (fault != Fault::none) return failure("OpenAI response has invalid UTF-8");
  return std::move(*parsed);
}

std::expected<json::Value, ErrorChain> event_stream(std::string_view text, Fault fault) {
  OpenAiSseReader reader;
  reader.feed(text);
  const bool early_error = reader.stream().first_error || reader.stream().stream_error;
  if (std::string_view last = reader.unfinished(); !last.empty()) {
    while (!last.empty() && (last.back() == '\r' || last.back() == '\n')) last.remove_suffix(1);
    reader.line(std::string(last));
  }
  StreamState stream = std::move(reader.stream());
  if (fault != Fault::none && !stream.first_error) {
    stream.first_error = ErrorChain::message("OpenAI stream has invalid UTF-8");
  }

  if (stream.stream_error) return std::unexpected(std::move(*stream.stream_error));
  if (fault != Fault::invalid && !reader.done() && !early_error) return std::unexpected(core::stream_cut());
  if (stream.first_error) return std::unexpected(std::move(*stream.first_error));
  if (!reader.done()) return std::unexpected(core::stream_cut());
  if (!stream.saw_choice) return failure("OpenAI stream contained no choice");
  if (!stream.finish_reason) return failure("OpenAI stream has no finish reason");
  const std::string& finish = *stream.finish_reason;
  if (!stream.tool_calls.empty() && finish != "tool_calls" && finish != "length") {
    return failure("streamed tool batch did not finish with tool_calls");
  }
  if (stream.tool_calls.empty() && finish == "tool_calls") return failure("stream finished tool_calls without any calls");

  json::Array calls;
  std::uint64_t expected_index = 0;
  for (const auto& [index, call] : stream.tool_calls) {
    if (index != expected_index++) return failure("streamed tool call indices have a gap");
    calls.emplace_back(tool_call_object(call));
  }

  json::Object message;
  message.insert_or_assign("content", json::Value(reader.content()));
  if (!reader.reasoning().empty()) message.insert_or_assign("reasoning_content", json::Value(reader.reasoning()));
  message.insert_or_assign("role", json::Value("assistant"));
  if (!calls.empty()) message.insert_or_assign("tool_calls", json::Value(std::move(calls)));
  json::Object choice;
  choice.insert_or_assign("finish_reason", json::Value(finish));
  choice.insert_or_assign("index", json::Value::unsigned_integer(0));
  choice.insert_or_assign("message", json::Value(std::move(message)));
  json::Object response;
  response.insert_or_assign("choices", json::Value(json::Array{json::Value(std::move(choice))}));
  if (stream.response_id) response.insert_or_assign("id", json::Value(*stream.response_id));
  if (stream.response_model) response.insert_or_assign("model", json::Value(*stream.response_model));
  if (stream.usage) response.insert_or_assign("usage", std::move(*stream.usage));
  return json::Value(std::move(response));
}

}  // namespace

std::expected<json::Value, ErrorChain> assemble_openai_response(std::string_view body) {
  std::string_view text = body;
  Fault fault = Fault::none;
  if (auto valid = text::validate_utf8(body); !valid) {
    text = body.substr(0, valid.error().valid_up_to);
    fault = valid.error().error_len ? Fault::invalid : Fault::cut_off;
  }
  const std::string_view start = text::trim_start(text);
  if (!start.empty() && (start.front() == '{' || start.front() == '[')) return plain_json(text, fault);
  return event_stream(text, fault);
}

}  // namespace vorn::inference
