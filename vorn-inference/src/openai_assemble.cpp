/*
 * Turns an OpenAI-compatible chat reply into one completion value, whether the server sent a
 * single JSON document or an event stream. OpenAiAssembler decodes UTF-8 and picks the shape from
 * the first character that is not white space. It then either buffers a plain body up to
 * kMaxRecordBytes or feeds an OpenAiSseReader. finish() judges the result: a plain body is parsed
 * and checked for an error frame, while a stream goes through judge_stream, whose order decides
 * which of several faults is reported. completion() and reply() then read the result in a
 * non-streamed shape.
 */
#include "vorn-inference/src/openai_assemble.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/json/member.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-core/src/stream_errors.hpp"
#include "vorn-inference/src/openai_stream.hpp"
#include "vorn-inference/src/reasoning.hpp"

namespace vorn::inference {
namespace {

using core::ErrorChain;

// cut_off means the body ended inside a character; invalid means the decoder found bytes that are
// not UTF-8 (its error_len is set).
enum class Fault { none, cut_off, invalid };

std::unexpected<ErrorChain> failure(std::string_view text) {
  return std::unexpected(ErrorChain::message(std::string(text)));
}

json::Value tool_call_object(ToolCallAccumulator& call) {
  std::string_view name = call.name.joined();
  std::string arguments = call.arguments.joined();
  const std::string_view trimmed_name = text::trim(name);
  // Name and arguments are normalized only when the name has non-blank text; otherwise both pass
  // through exactly as received.
  if (!trimmed_name.empty()) {
    const std::string_view trimmed_arguments = text::trim(arguments);
    // Blank arguments become "{}"; for example, name " get_time " with arguments "  " becomes
    // "get_time" with "{}".
    if (trimmed_arguments.empty()) {
      name = trimmed_name;
      arguments = "{}";
    } else if (trimmed_arguments.size() <= kMaxRecordBytes) {  // longer ones pass through as received
      // Only arguments that parse as a JSON object are rewritten as JSON text, together with the
      // trimmed name. Anything else, a JSON array included, keeps the raw name and arguments.
      if (auto parsed = json::parse(trimmed_arguments); parsed && parsed->is_object()) {
        name = trimmed_name;
        arguments = json::json_value_to_text(*parsed);
      }
    }
  }
  json::Object function;
  function.insert_or_assign("arguments", json::Value(arguments));
  function.insert_or_assign("name", json::Value(name));
  json::Object object;
  object.insert_or_assign("function", json::Value(std::move(function)));
  // The id is added only when the stream supplied one.
  if (call.id) object.insert_or_assign("id", json::Value(*call.id));
  object.insert_or_assign("type", json::Value("function"));
  return json::Value(std::move(object));
}

std::expected<json::Value, ErrorChain> plain_json(std::string_view text, Fault fault) {
  auto parsed = json::parse(text);
  // An error frame is checked before the UTF-8 fault, so the server's own error is reported even
  // in a body with bad encoding.
  if (!parsed) return failure(parsed.error().display());
  if (is_error_frame(*parsed)) return std::unexpected(stream_error_from_frame(*parsed));
  // Even a parsable body is refused when the decoder found a fault.
  if (fault != Fault::none) return failure("OpenAI response has invalid UTF-8");
  return std::move(*parsed);
}

// The stream's verdict once the reader has seen all of it.
std::expected<void, ErrorChain> judge_stream(OpenAiSseReader& reader, StreamState& stream, Fault fault) {
  // Taken before the last line is read, to know whether an error was already present while the
  // stream was still running.
  const bool early_error = reader.stream().first_error || reader.stream().stream_error;
  // A final line without a line feed is still read, with any trailing line-end characters removed
  // first.
  if (std::string_view last = reader.unfinished(); !last.empty()) {
    while (!last.empty() && (last.back() == '\r' || last.back() == '\n')) last.remove_suffix(1);
    reader.line(std::string(last));
  }
  stream = std::move(reader.stream());
  // A UTF-8 fault fills first_error only when no line has failed first.
  if (fault != Fault::none && !stream.first_error) {
    stream.first_error = ErrorChain::message("OpenAI stream has invalid UTF-8");
  }

  if (stream.stream_error) return std::unexpected(std::move(*stream.stream_error));
  // A stream that was not finished and had no earlier error counts as cut off, unless the UTF-8
  // fault is an invalid byte. For example, a body that ends mid-character reports stream_cut,
  // while bad bytes report the UTF-8 message at the next check.
  if (fault != Fault::invalid && !reader.done() && !early_error) return std::unexpected(core::stream_cut());
  if (stream.first_error) return std::unexpected(std::move(*stream.first_error));
  if (!reader.done()) return std::unexpected(core::stream_cut());
  if (!stream.saw_choice) return failure("OpenAI stream contained no choice");
  if (!stream.finish_reason) return failure("OpenAI stream has no finish reason");
  const std::string& finish = *stream.finish_reason;
  // A tool batch must end with tool_calls, or with length when output was cut short; calls that
  // end with "stop" fail.
  if (!stream.tool_calls.empty() && finish != "tool_calls" && finish != "length") {
    return failure("streamed tool batch did not finish with tool_calls");
  }
  if (stream.tool_calls.empty() && finish == "tool_calls") return failure("stream finished tool_calls without any calls");
  // Indices are compared with 0, 1, 2 and so on in iteration order; indices 0 and 2 fail at the
  // second entry.
  std::uint64_t expected_index = 0;
  for (const auto& entry : stream.tool_calls) {
    if (entry.first != expected_index++) return failure("streamed tool call indices have a gap");
  }
  return {};
}

// Needs a successful judge_stream, since finish_reason is dereferenced. It builds one choice at
// index 0, so callers treat streamed and plain replies alike.
json::Value stream_completion(OpenAiSseReader& reader, StreamState& stream) {
  json::Array calls;
  for (auto& entry : stream.tool_calls) calls.emplace_back(tool_call_object(entry.second));

  json::Object message;
  message.insert_or_assign("content", json::Value(reader.content()));
  if (!reader.reasoning().empty()) message.insert_or_assign("reasoning_content", json::Value(reader.reasoning()));
  message.insert_or_assign("role", json::Value("assistant"));
  if (!calls.empty()) message.insert_or_assign("tool_calls", json::Value(std::move(calls)));
  json::Object choice;
  choice.insert_or_assign("finish_reason", json::Value(*stream.finish_reason));
  choice.insert_or_assign("index", json::Value::unsigned_integer(0));
  choice.insert_or_assign("message", json::Value(std::move(message)));
  json::Object response;
  response.insert_or_assign("choices", json::Value(json::Array{json::Value(std::move(choice))}));
  if (stream.response_id) response.insert_or_assign("id", json::Value(*stream.response_id));
  if (stream.response_model) response.insert_or_assign("model", json::Value(*stream.response_model));
  if (stream.usage) response.insert_or_assign("usage", std::move(*stream.usage));
  return json::Value(std::move(response));
}

// A member of a value that may itself be absent, so lookups can chain.
const json::Value* member(const json::Value* value, std::string_view key) {
  return value != nullptr ? json::object_member(*value, key) : nullptr;
}

}  // namespace

void OpenAiAssembler::feed(std::string_view bytes) {
  utf8_.feed(bytes, [this](std::string_view text) { take(text); });
}

void OpenAiAssembler::take(std::string_view text) {
  if (shape_ == Shape::undecided) {
    // Until the first character that is not white space, the body may be
    // either: the reader reads it too, in case it turns out a stream.
    reader_.feed(text);
    const std::string_view rest = text::trim_start(text);
    if (!rest.empty()) {
      // "{" or "[" starts a JSON document; anything else, such as "data:", is read as an event
      // stream.
      shape_ = rest.front() == '{' || rest.front() == '[' ? Shape::plain : Shape::stream;
      if (shape_ == Shape::plain) {
        // The reader's copy is discarded, and the same text, leading blanks included, falls
        // through to plain_ below.
        reader_ = OpenAiSseReader();
      } else {
        // For a stream, the buffered copy of the leading text is dropped, since the reader already
        // holds it.
        plain_.clear();
        plain_.shrink_to_fit();
        return;
      }
    }
  } else if (shape_ == Shape::stream) {
    reader_.feed(text);
    return;
  }
  if (plain_too_long_) return;
  // Once the body is too long it is dropped and all later text is ignored, so memory stays
  // bounded; the size error is given by finish().
  if (plain_.size() + text.size() > kMaxRecordBytes) {
    plain_too_long_ = true;
    plain_.clear();
    plain_.shrink_to_fit();
    return;
  }
  plain_.append(text);
}

std::expected<void, ErrorChain> OpenAiAssembler::finish() {
  utf8_.finish();
  Fault fault = Fault::none;
  if (const auto& error = utf8_.error()) fault = error->error_len ? Fault::invalid : Fault::cut_off;
  // An undecided body, empty or all blank, is judged as a stream and is reported as cut off.
  if (shape_ != Shape::plain) return judge_stream(reader_, stream_, fault);
  // The size error is reported before any parse or UTF-8 check.
  if (plain_too_long_) return failure(fmt::format("OpenAI response is larger than {} bytes", kMaxRecordBytes));
  auto value = plain_json(plain_, fault);
  plain_.clear();
  plain_.shrink_to_fit();
  if (!value) return std::unexpected(std::move(value.error()));
  plain_value_ = std::move(*value);
  return {};
}

json::Value OpenAiAssembler::completion() {
  // A plain body's value is moved out, so completion() yields it only once.
  if (plain_value_) return std::move(*plain_value_);
  return stream_completion(reader_, stream_);
}

ChatReply OpenAiAssembler::reply(std::string_view configured_model) {
  if (plain_value_) return vllm_reply(*plain_value_, configured_model);
  // For a stream, the model the server named wins over the configured one, and usage needs both
  // token counts.
  return ChatReply{released_room(strip_reasoning(std::move(reader_.content()))),
                   stream_.response_model ? std::move(*stream_.response_model) : std::string(configured_model),
                   stream_.usage ? usage_from(&*stream_.usage, "prompt_tokens", "completion_tokens") : std::nullopt};
}

std::expected<json::Value, ErrorChain> assemble_openai_response(std::string_view body) {
  OpenAiAssembler assembler;
  assembler.feed(body);
  if (auto judged = assembler.finish(); !judged) return std::unexpected(std::move(judged.error()));
  return assembler.completion();
}

std::optional<ChatUsage> usage_from(const json::Value* owner, std::string_view prompt_key,
                                    std::string_view completion_key) {
  if (owner == nullptr || !owner->is_object()) return std::nullopt;
  const json::Value* prompt = owner->as_object().find(prompt_key);
  const json::Value* completion = owner->as_object().find(completion_key);
  // Only unsigned integers count; a missing, negative or fractional count drops the whole usage.
  if (prompt == nullptr || completion == nullptr || prompt->kind() != json::Kind::unsigned_integer ||
      completion->kind() != json::Kind::unsigned_integer) {
    return std::nullopt;
  }
  return ChatUsage{static_cast<std::uint32_t>(prompt->as_unsigned()),
                   static_cast<std::uint32_t>(completion->as_unsigned())};
}

ChatReply vllm_reply(const json::Value& completion, std::string_view configured_model) {
  std::string_view content;
  if (const json::Value* choices = member(&completion, "choices");
      choices != nullptr && choices->is_array() && !choices->as_array().empty()) {
    // member passes null through, so a choice without a message, or a message without a string
    // content, leaves the content empty.
    const json::Value* text = member(member(&choices->as_array()[0], "message"), "content");
    if (text != nullptr && text->is_string()) content = text->as_string();
  }
  const json::Value* model = member(&completion, "model");
  // A missing or non-string model falls back to the configured one.
  return ChatReply{strip_reasoning(std::string(content)),
                   std::string(model != nullptr && model->is_string() ? model->as_string() : configured_model),
                   usage_from(member(&completion, "usage"), "prompt_tokens", "completion_tokens")};
}

}  // namespace vorn::inference
