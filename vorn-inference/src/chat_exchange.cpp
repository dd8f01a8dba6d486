// The chat exchanges behind `complete`: per attempt one streamed POST with
// fresh deadlines, the whole reply read, then checked and folded (Ollama's
// NDJSON frames, or an OpenAI-compatible event stream or plain completion),
// the reasoning removed.

#include "vorn-inference/src/chat_exchange.hpp"

#include <utility>

#include "platform/json/member.hpp"
#include "vorn-inference/src/exchange.hpp"
#include "vorn-inference/src/openai_assemble.hpp"
#include "vorn-inference/src/ollama_stream.hpp"
#include "vorn-inference/src/reasoning.hpp"
#include "vorn-inference/src/retry_task.hpp"

namespace vorn::inference {
namespace {

json::Value message_array(const ChatRequest& request) {
  json::Array messages;
  for (const Message& message : request.messages) {
    json::Object entry;
    entry.insert_or_assign("content", json::Value(message.content));
    entry.insert_or_assign("role", json::Value(message.role));
    messages.emplace_back(std::move(entry));
  }
  return json::Value(std::move(messages));
}

}  // namespace

json::Value ollama_chat_body(const ChatRequest& request, std::string_view model) {
  json::Object body;
  body.insert_or_assign("messages", message_array(request));
  body.insert_or_assign("model", json::Value(model));
  json::Value options;
  if (request.max_tokens) {
    json::Object limits;
    limits.insert_or_assign("num_predict", json::Value::unsigned_integer(*request.max_tokens));
    options = json::Value(std::move(limits));
  }
  body.insert_or_assign("options", std::move(options));
  body.insert_or_assign("stream", json::Value::boolean(true));
  return json::Value(std::move(body));
}

json::Value vllm_chat_body(const ChatRequest& request, std::string_view model) {
  json::Object body;
  if (request.max_tokens) body.insert_or_assign("max_tokens", json::Value::unsigned_integer(*request.max_tokens));
  body.insert_or_assign("messages", message_array(request));
  body.insert_or_assign("model", json::Value(model));
  body.insert_or_assign("stream", json::Value::boolean(true));
  json::Object stream_options;
  stream_options.insert_or_assign("include_usage", json::Value::boolean(true));
  body.insert_or_assign("stream_options", json::Value(std::move(stream_options)));
  return json::Value(std::move(body));
}

namespace {

// Both counts must be non-negative integers; each is kept in 32 bits, the
// low bits of what the server said.
std::optional<ChatUsage> usage_from(const json::Value* owner, std::string_view prompt_key,
                                    std::string_view completion_key) {
  if (owner == nullptr || !owner->is_object()) return std::nullopt;
  const json::Value* prompt = owner->as_object().find(prompt_key);
  const json::Value* completion = owner->as_object().find(completion_key);
  if (prompt == nullptr || completion == nullptr || prompt->kind() != json::Kind::unsigned_integer ||
      completion->kind() != json::Kind::unsigned_integer) {
    return std::nullopt;
  }
  return ChatUsage{static_cast<std::uint32_t>(prompt->as_unsigned()),
                   static_cast<std::uint32_t>(completion->as_unsigned())};
}

// A member of a value that may itself be absent, so lookups can chain.
const json::Value* member(const json::Value* value, std::string_view key) {
  return value != nullptr ? json::object_member(*value, key) : nullptr;
}

}  // namespace

std::optional<ChatUsage> ollama_usage(const json::Value& terminal) {
  return usage_from(&terminal, "prompt_eval_count", "eval_count");
}

ChatReply vllm_reply(const json::Value& completion, std::string_view configured_model) {
  std::string_view content;
  if (const json::Value* choices = member(&completion, "choices");
      choices != nullptr && choices->is_array() && !choices->as_array().empty()) {
    const json::Value* text = member(member(&choices->as_array()[0], "message"), "content");
    if (text != nullptr && text->is_string()) content = text->as_string();
  }
  const json::Value* model = member(&completion, "model");
  ReasoningSplit split = split_reasoning(content);
  return ChatReply{std::move(split.content),
                   std::string(model != nullptr && model->is_string() ? model->as_string() : configured_model),
                   usage_from(member(&completion, "usage"), "prompt_tokens", "completion_tokens")};
}

namespace {

rt::Task<ChatOutcome> ollama_attempt(BackendRecord backend, const json::Value& body) {
  const rt::Instant send_deadline = rt::Clock::now() + backend->request_timeout;
  auto response = co_await send_with_deadline(backend->client, endpoint_url(backend->endpoint, "/api/chat"), body,
                                              backend->api_key, send_deadline, "Ollama");
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto terminal = co_await read_body_with_deadlines(std::move(*response), "Ollama", backend->request_timeout,
                                                    &parse_ollama_ndjson);
  if (!terminal) co_return std::unexpected(std::move(terminal.error()));
  const json::Value* message = terminal->as_object().find("message");
  const json::Value* content = message->as_object().find("content");
  ReasoningSplit split = split_reasoning(content->is_string() ? content->as_string() : std::string_view());
  co_return ChatReply{std::move(split.content), backend->model, ollama_usage(*terminal)};
}

rt::Task<ChatOutcome> vllm_attempt(BackendRecord backend, const json::Value& body) {
  const rt::Instant send_deadline = rt::Clock::now() + backend->request_timeout;
  auto response = co_await send_with_deadline(backend->client, endpoint_url(backend->endpoint, "/v1/chat/completions"),
                                              body, backend->api_key, send_deadline, "vLLM");
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto completion = co_await read_body_with_deadlines(std::move(*response), "vLLM", backend->request_timeout,
                                                      &assemble_openai_response);
  if (!completion) co_return std::unexpected(std::move(completion.error()));
  co_return vllm_reply(*completion, backend->model);
}

}  // namespace

rt::Task<ChatOutcome> ollama_chat_request(BackendRecord backend, ChatRequest request) {
  // The body is the same in every attempt: written once.
  const json::Value body = ollama_chat_body(request, backend->model);
  const RetryPolicy policy = backend->retry_policy;
  co_return co_await retried<ChatReply>(policy, [&backend, &body] { return ollama_attempt(backend, body); });
}

rt::Task<ChatOutcome> vllm_chat_request(BackendRecord backend, ChatRequest request) {
  const json::Value body = vllm_chat_body(request, backend->model);
  const RetryPolicy policy = backend->retry_policy;
  co_return co_await retried<ChatReply>(policy, [&backend, &body] { return vllm_attempt(backend, body); });
}

}  // namespace vorn::inference
