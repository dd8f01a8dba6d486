/*
 * Splits an OpenAI-style event stream into lines and turns each "data:" payload into a parsed JSON
 * chunk. Every parsed chunk is first routed either to the error-frame path or to strict checking,
 * then always handed to text accumulation. All results build up in `stream_`, which the reader's
 * callers take out once the body ends. The reader never aborts: only the first failure is kept,
 * and reading continues past it.
 */
#include "vorn-inference/src/openai_stream.hpp"

#include <charconv>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/json/member.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-core/src/stream_errors.hpp"

namespace vorn::inference {
namespace {

using core::ErrorChain;
using Failure = std::optional<ErrorChain>;

// A JSON null counts the same as a missing member in every check below.
bool is_absent(const json::Value* value) { return value == nullptr || value->is_null(); }

bool is_text(const json::Value* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->as_string() == text;
}

Failure fail(std::string text) { return ErrorChain::message(std::move(text)); }

// The set-once rule of a text slot.
Failure set_stream_field(std::optional<std::string>& slot, const json::Value* value, std::string_view label) {
  // The rules, by example: an absent value leaves the slot as it was, and an empty or non-string
  // value is invalid. Setting "stop" and then "stop" again passes, but setting "stop" and then
  // "length" fails with "changed".
  if (is_absent(value)) return std::nullopt;
  if (!value->is_string() || value->as_string().empty()) return fail(fmt::format("stream has invalid {}", label));
  const std::string_view text = value->as_string();
  if (slot && *slot != text) return fail(fmt::format("stream changed {}", label));
  slot = std::string(text);
  return std::nullopt;
}

// The response id or model: a new non-empty value that differs is an identity change.
Failure set_identity(std::optional<std::string>& slot, const json::Value* value, std::string_view field,
                     std::uint64_t frame) {
  // A differing non-empty string is reported as an identity change, with the frame count and both
  // byte lengths. Anything else falls through to the plain set-once rule, which rejects empty or
  // non-string values.
  if (value != nullptr && value->is_string() && !value->as_string().empty() && slot && *slot != value->as_string()) {
    return core::identity_changed(field, frame, slot->size(), value->as_string().size());
  }
  return set_stream_field(slot, value, field);
}

Failure accumulate_tool_call(std::map<std::uint64_t, ToolCallAccumulator>& calls, const json::Value& element) {
  const json::Value* index = json::object_member(element, "index");
  // The index must be read as an unsigned integer, so a negative or fractional index fails.
  if (index == nullptr || index->kind() != json::Kind::unsigned_integer) {
    return fail("streamed tool call has no integer index");
  }
  // operator[] creates the accumulator the first time an index appears, so every later fragment
  // with the same index joins it.
  ToolCallAccumulator& call = calls[index->as_unsigned()];
  const json::Value* id = json::object_member(element, "id");
  // An empty-string id is ignored while no id is set, but once an id is known it counts as a
  // change.
  if (id != nullptr && id->is_string() && id->as_string().empty()) {
    if (call.id) return fail("stream changed tool-call ID");
  } else if (!is_absent(id) && !id->is_string()) {
    return fail("stream has invalid tool-call ID");
  } else if (auto failed = set_stream_field(call.id, id, "tool-call ID")) {
    return failed;
  }
  // A missing or null "type" is accepted; only another value fails.
  if (const json::Value* type = json::object_member(element, "type"); !is_absent(type) && !is_text(type, "function")) {
    return fail("streamed tool call is not a function");
  }
  const json::Value* function = json::object_member(element, "function");
  // A fragment without "function" contributes only its id.
  if (is_absent(function)) return std::nullopt;
  if (!function->is_object()) return fail("streamed tool function is not an object");
  // Name and arguments fragments are joined in arrival order. For example, the fragments "{\"a\""
  // and ":1}" join to "{\"a\":1}".
  for (auto [key, into] : {std::pair{"name", &call.name}, std::pair{"arguments", &call.arguments}}) {
    const json::Value* fragment = function->as_object().find(key);
    if (is_absent(fragment)) continue;
    if (!fragment->is_string()) return fail("streamed function fragment is not a string");
    into->append(fragment->as_string());
  }
  return std::nullopt;
}

// A code written as decimal digits, one leading "+" allowed, within 64 bits.
std::optional<std::uint64_t> decimal_code(std::string_view text) {
  // For example, "+429" gives 429. "+" alone, "-1", "42x" and any value above 64 bits all give
  // nullopt.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t code = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return code;
}

}  // namespace

void OpenAiSseReader::feed(std::string_view text) {
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    const std::size_t length = feed == std::string_view::npos ? text.size() : feed;
    // While the rest of an overlong line is being skipped, text is dropped up to the next line
    // feed, and reading resumes after it.
    if (passing_over_) {
      passing_over_ = feed == std::string_view::npos;
    } else if (buffer_.size() + length > kMaxRecordBytes) {
      record(ErrorChain::message(fmt::format("OpenAI stream has a line larger than {} bytes", kMaxRecordBytes)));
      buffer_.clear();
      buffer_.shrink_to_fit();
      passing_over_ = feed == std::string_view::npos;
    } else if (feed == std::string_view::npos) {
      buffer_.append(text);
    } else {
      // A line that arrives whole is read where it lies.
      std::string_view piece = text.substr(0, feed);
      // A line split across pieces is joined in `buffer_`, and `piece` then views the buffer. That
      // is why the buffer is cleared only after line() has run.
      if (!buffer_.empty()) piece = buffer_.append(piece);
      while (!piece.empty() && (piece.back() == '\r' || piece.back() == '\n')) piece.remove_suffix(1);
      // Trailing carriage returns have already been removed, so CRLF and LF line ends read the
      // same.
      line(piece);
      buffer_.clear();
    }
    // Moves past the line feed, or past everything when there was none.
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
  }
}

// Only the first failure is kept; later ones are dropped.
void OpenAiSseReader::record(ErrorChain error) {
  if (!stream_.first_error) stream_.first_error = std::move(error);
}

// A blank line ends an event and forgets its name. Other fields, and comment lines, are ignored.
void OpenAiSseReader::line(std::string_view line) {
  if (line.empty()) {
    stream_.event.reset();
  } else if (line.starts_with("event:")) {
    stream_.event = std::string(text::trim(line.substr(6)));
  } else if (line.starts_with("data:")) {
    data_frame(text::trim(line.substr(5)));
  }
}

void OpenAiSseReader::data_frame(std::string_view payload) {
  // Data after [DONE] is recorded as a failure but still processed as usual.
  if (done_) record(ErrorChain::message("OpenAI stream sent data after [DONE]"));
  if (payload == "[DONE]") {
    done_ = true;
    return;
  }
  // A payload that does not parse is not counted as a frame.
  auto chunk = json::parse(payload);
  if (!chunk) {
    record(ErrorChain::message("OpenAI stream has a malformed data frame"));
    return;
  }
  // The count includes this frame, so the first chunk reports as frame 1 in identity-change
  // errors.
  ++stream_.frames;
  // Only the first error frame is kept. Error frames skip the strict checks.
  if (stream_.event == "error" || is_error_frame(*chunk)) {
    if (!stream_.stream_error) stream_.stream_error = stream_error_from_frame(*chunk);
  } else if (auto failed = check_chunk(*chunk)) {
    record(std::move(*failed));
  }
  // Text is taken even from chunks that failed checking and from error frames.
  accumulate_text(*chunk);
}

std::optional<ErrorChain> OpenAiSseReader::check_chunk(const json::Value& chunk) {
  // The checks run in order, and the first failing one decides the result.
  if (auto failed = set_identity(stream_.response_id, json::object_member(chunk, "id"), "response ID", stream_.frames)) {
    return failed;
  }
  if (auto failed = set_identity(stream_.response_model, json::object_member(chunk, "model"), "response model", stream_.frames)) {
    return failed;
  }
  if (const json::Value* usage = json::object_member(chunk, "usage"); !is_absent(usage)) {
    if (!usage->is_object()) return fail("invalid stream usage object");
    // A later usage object replaces an earlier one.
    stream_.usage = *usage;
  }
  const json::Value* choices = json::object_member(chunk, "choices");
  if (choices == nullptr || !choices->is_array()) return fail("stream chunk has no choices array");
  if (choices->as_array().size() > 1) return fail("multiple streamed choices are unsupported");
  // An empty choices array passes without setting saw_choice.
  if (choices->as_array().empty()) return std::nullopt;  // a usage-only chunk
  const json::Value& choice = choices->as_array()[0];
  if (const json::Value* index = json::object_member(choice, "index");
      !is_absent(index) && !(index->kind() == json::Kind::unsigned_integer && index->as_unsigned() == 0)) {
    return fail("streamed choice index is not zero");
  }
  const json::Value* delta = json::object_member(choice, "delta");
  if (delta == nullptr || !delta->is_object()) return fail("streamed choice has no delta object");
  // After a finish reason, only an empty delta is allowed. The finish reason is set below the tool
  // calls, so one chunk may carry the last fragments together with the finish reason.
  if (stream_.finish_reason && !delta->as_object().empty()) {
    return fail("stream changed a choice after its finish reason");
  }
  for (const char* key : {"content", "reasoning_content", "reasoning"}) {
    if (const json::Value* text = json::object_member(*delta, key); !is_absent(text) && !text->is_string()) {
      return fail("streamed text delta has an invalid shape");
    }
  }
  if (const json::Value* role = json::object_member(*delta, "role"); !is_absent(role) && !is_text(role, "assistant")) {
    return fail("streamed choice has a non-assistant role");
  }
  if (const json::Value* calls = json::object_member(*delta, "tool_calls"); !is_absent(calls)) {
    if (!calls->is_array()) return fail("streamed tool calls are not an array");
    for (const json::Value& element : calls->as_array()) {
      if (auto failed = accumulate_tool_call(stream_.tool_calls, element)) return failed;
    }
  }
  if (auto failed = set_stream_field(stream_.finish_reason, json::object_member(choice, "finish_reason"), "finish reason")) {
    return failed;
  }
  stream_.saw_choice = true;
  return std::nullopt;
}

// This uses its own lenient checks, independent of check_chunk. Both reasoning keys feed the same
// text, in order: "reasoning_content", then "reasoning", then "content".
void OpenAiSseReader::accumulate_text(const json::Value& chunk) {
  const json::Value* choices = json::object_member(chunk, "choices");
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty()) return;
  const json::Value* delta = json::object_member(choices->as_array()[0], "delta");
  if (delta == nullptr || !delta->is_object()) return;
  const auto append = [delta](const char* key, ReplyText& into) {
    if (const json::Value* text = json::object_member(*delta, key); text != nullptr && text->is_string()) {
      into.append(text->as_string());
    }
  };
  append("reasoning_content", reasoning_);
  append("reasoning", reasoning_);
  append("content", content_);
}

bool is_error_frame(const json::Value& value) {
  if (!value.is_object()) return false;
  return !is_absent(json::object_member(value, "error")) || is_text(json::object_member(value, "type"), "error") ||
         is_text(json::object_member(value, "object"), "error");
}

ErrorChain stream_error_from_frame(const json::Value& value) {
  const json::Value* error = json::object_member(value, "error");
  // The report is the "error" member when present, otherwise the whole frame.
  const json::Value& report = is_absent(error) ? value : *error;
  std::optional<std::uint64_t> code;
  // The code may be an unsigned integer or a decimal string. Any other kind leaves it unset.
  if (const json::Value* given = json::object_member(report, "code"); given != nullptr) {
    if (given->kind() == json::Kind::unsigned_integer) code = given->as_unsigned();
    else if (given->is_string()) code = decimal_code(given->as_string());
  }
  const std::string rendered = json::json_value_to_text(report);
  // For example, code "503" gives "OpenAI stream returned 503: …", while code 200 or a missing
  // code gives "OpenAI stream error: …".
  if (code && *code >= 400 && *code <= 599) {
    return core::provider_error(fmt::format("OpenAI stream returned {}: {}", *code, rendered));
  }
  return core::provider_error(fmt::format("OpenAI stream error: {}", rendered));
}

}  // namespace vorn::inference
