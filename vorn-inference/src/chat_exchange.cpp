// The chat exchanges behind `complete`. The Ollama exchange: one streamed
// POST to /api/chat per attempt, with fresh deadlines, the whole NDJSON reply
// folded into its terminal frame, the reasoning removed.

#include "vorn-inference/src/chat_exchange.hpp"

#include <utility>

#include "vorn-inference/src/exchange.hpp"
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

std::optional<ChatUsage> ollama_usage(const json::Value& terminal) {
  const json::Object& frame = terminal.as_object();
  const json::Value* prompt = frame.find("prompt_eval_count");
  const json::Value* completion = frame.find("eval_count");
  if (prompt == nullptr || completion == nullptr || prompt->kind() != json::Kind::unsigned_integer ||
      completion->kind() != json::Kind::unsigned_integer) {
    return std::nullopt;
  }
  // Counts are kept in 32 bits: the low bits of what the server said.
  return ChatUsage{static_cast<std::uint32_t>(prompt->as_unsigned()),
                   static_cast<std::uint32_t>(completion->as_unsigned())};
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

rt::Task<ChatOutcome> not_available(std::string_view server) {
  co_return std::unexpected(core::ErrorChain::message(std::string(server) + " chat exchange is not available yet"));
}

}  // namespace

rt::Task<ChatOutcome> ollama_chat_request(BackendRecord backend, ChatRequest request) {
  // The body is the same in every attempt: written once.
  const json::Value body = ollama_chat_body(request, backend->model);
  const RetryPolicy policy = backend->retry_policy;
  co_return co_await retried<ChatReply>(policy, [&backend, &body] { return ollama_attempt(backend, body); });
}

rt::Task<ChatOutcome> vllm_chat_request(BackendRecord, ChatRequest) { return not_available("vLLM"); }

}  // namespace vorn::inference
