#include "vorn-inference/src/ollama_stream.hpp"

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-inference/src/exchange.hpp"

namespace vorn::inference {
namespace {

std::unexpected<core::ErrorChain> failure(std::string text) {
  return std::unexpected(core::ErrorChain::message(std::move(text)));
}

}  // namespace

std::expected<json::Value, core::ErrorChain> parse_ollama_ndjson(std::string_view body) {
  if (auto valid = text::validate_utf8(body); !valid) {
    return failure(fmt::format("invalid Ollama stream UTF-8: {}", valid.error().display()));
  }
  std::string content;
  std::optional<json::Value> terminal;
  std::size_t number = 0;
  for (std::size_t start = 0; start < body.size();) {
    const std::size_t feed = body.find('\n', start);
    std::string_view line = body.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    start = feed == std::string_view::npos ? body.size() : feed + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty()) continue;

    auto frame = json::parse(line);
    if (!frame) return failure(fmt::format("invalid Ollama stream record {}: {}", number, frame.error().display()));
    if (terminal) return failure("Ollama stream continued after its terminal frame");
    if (!frame->is_object()) return failure("Ollama stream frame is not an object");
    const json::Object& members = frame->as_object();
    if (const json::Value* error = members.find("error"); error != nullptr && !error->is_null()) {
      const std::string text = error->is_string() ? std::string(error->as_string()) : json::json_value_to_text(*error);
      return std::unexpected(
          core::ErrorChain(std::make_unique<ObservedProviderError>(fmt::format("Ollama response error: {}", text))));
    }
    if (const json::Value* message = members.find("message"); message != nullptr && !message->is_null()) {
      if (!message->is_object()) return failure("Ollama stream message is not an object");
      if (const json::Value* part = message->as_object().find("content"); part != nullptr && !part->is_null()) {
        if (!part->is_string()) return failure("Ollama stream content is not a string");
        content += part->as_string();
      }
    }
    const json::Value* done = members.find("done");
    if (done == nullptr || !done->is_bool()) return failure("Ollama stream frame has no boolean done marker");
    if (done->as_bool()) terminal = std::move(*frame);
  }
  if (!terminal) return failure("Ollama stream ended before done");

  json::Object& frame = terminal->as_object();
  json::Value* message = frame.find("message");
  if (message == nullptr) {
    frame.insert_or_assign("message", json::Value(json::Object()));
    message = frame.find("message");
  }
  if (!message->is_object()) return failure("Ollama stream message is not an object");
  message->as_object().insert_or_assign("content", json::Value(content));
  return std::move(*terminal);
}

}  // namespace vorn::inference
