#pragma once
// The reader of an OpenAI-compatible server's streamed chat completion:
// server-sent events whose "data:" lines each carry one JSON chunk, ended by
// "data: [DONE]". It cuts the text into lines, checks every chunk strictly
// (one choice, index 0, one response id and model, nothing after the finish
// reason or after [DONE]) and accumulates the assistant text, the reasoning,
// the tool calls by index, the finish reason, the identity and the usage.
//
// It never stops: the first failure is kept in the stream state and reading
// goes on; the assembler decides what the caller gets. It holds the text
// accumulated so far and at most one unfinished line: a line longer than
// kMaxRecordBytes is a failure, and the rest of it is passed over. Failure texts:
//   "OpenAI stream has a line larger than {kMaxRecordBytes} bytes"
//   "OpenAI stream sent data after [DONE]"
//   "OpenAI stream has a malformed data frame"
//   IdentityChanged "stream changed {field} at data frame {n} ({old}-byte value became {new}-byte value)"
//   "stream has invalid {label}", "stream changed {label}"
//       (labels "response ID", "response model", "finish reason", "tool-call ID")
//   "invalid stream usage object"
//   "stream chunk has no choices array"
//   "multiple streamed choices are unsupported"
//   "streamed choice index is not zero"
//   "streamed choice has no delta object"
//   "stream changed a choice after its finish reason"
//   "streamed text delta has an invalid shape"
//   "streamed choice has a non-assistant role"
//   "streamed tool calls are not an array"
//   "streamed tool call has no integer index"
//   "streamed tool call is not a function"
//   "streamed tool function is not an object"
//   "streamed function fragment is not a string"
// An error frame becomes a ProviderError, kept apart from the other failures:
//   "OpenAI stream returned {code}: {report}" for a code from 400 to 599,
//   "OpenAI stream error: {report}" otherwise (the report as compact JSON).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"
#include "vorn-core/src/error_chain.hpp"
#include "vorn-inference/src/reply_limits.hpp"
#include "vorn-inference/src/reply_text.hpp"

namespace vorn::inference {

struct ToolCallAccumulator {
  ReplyText name;       // fragments appended
  ReplyText arguments;  // fragments appended
  std::optional<std::string> id;
};

struct StreamState {
  std::optional<std::string> event;  // the last "event:" name since a blank line
  std::optional<std::string> response_id, response_model, finish_reason;  // each set once
  std::optional<json::Value> usage;  // the last usage object, as received
  std::map<std::uint64_t, ToolCallAccumulator> tool_calls;
  std::uint64_t frames = 0;  // data frames that parsed, error frames included
  std::optional<core::ErrorChain> first_error;
  std::optional<core::ErrorChain> stream_error;  // from the first error frame
  bool saw_choice = false;
};

class OpenAiSseReader {
 public:
  // Hands every line that `text` completes to line(); the rest waits for
  // the next piece. Pieces may be cut anywhere.
  void feed(std::string_view text);
  // One line without its line end.
  void line(std::string_view line);

  // Text after the last line feed (empty while a line too long is passed over).
  std::string_view unfinished() const noexcept { return buffer_; }
  bool done() const noexcept { return done_; }
  std::string& content() { return content_.joined(); }
  std::string& reasoning() { return reasoning_.joined(); }
  StreamState& stream() noexcept { return stream_; }

 private:
  void record(core::ErrorChain error);
  void data_frame(std::string_view payload);
  std::optional<core::ErrorChain> check_chunk(const json::Value& chunk);
  void accumulate_text(const json::Value& chunk);

  std::string buffer_;          // the unfinished line
  bool passing_over_ = false;   // inside a line too long to hold
  ReplyText content_;
  ReplyText reasoning_;
  bool done_ = false;
  StreamState stream_;
};

// Whether a value reports an error: an object with a non-null "error", or
// whose "type" or "object" is the string "error".
bool is_error_frame(const json::Value& value);

// The ProviderError made of an error report.
core::ErrorChain stream_error_from_frame(const json::Value& value);

}  // namespace vorn::inference
