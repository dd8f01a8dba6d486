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
#include "vorn-inference/src/retry_task.hpp"

namespace vorn::inference {
namespace {

// Each message becomes an object with "content" and "role" members, in request order, oldest
// first; a request with no messages gives an empty array.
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
  // Left default-constructed when no budget is set, so "options" is still written, as null in the
  // header's terms, rather than omitted.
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
  // Unlike the Ollama body, an unset budget leaves "max_tokens" out entirely instead of writing a
  // null.
  if (request.max_tokens) body.insert_or_assign("max_tokens", json::Value::unsigned_integer(*request.max_tokens));
  body.insert_or_assign("messages", message_array(request));
  body.insert_or_assign("model", json::Value(model));
  body.insert_or_assign("stream", json::Value::boolean(true));
  // Asks the server to report token counts in the stream, which is where the assembled reply's
  // usage comes from when both counts arrive.
  json::Object stream_options;
  stream_options.insert_or_assign("include_usage", json::Value::boolean(true));
  body.insert_or_assign("stream_options", json::Value(std::move(stream_options)));
  return json::Value(std::move(body));
}

namespace {

rt::Task<ChatOutcome> ollama_attempt(BackendRecord backend, const json::Value& body) {
  // Taken inside the attempt, so each retry gets a full timeout for its headers, not whatever
  // earlier attempts left over.
  const rt::Instant send_deadline = rt::now() + backend->request_timeout;
  auto response = co_await send_with_deadline(backend->client, endpoint_url(backend->endpoint, "/api/chat"), body,
                                              backend->api_key, send_deadline, "Ollama");
  if (!response) co_return std::unexpected(std::move(response.error()));
  OllamaStreamReader reader;
  // A fresh reader per attempt keeps frames of a failed attempt out of the next one; the body read
  // derives its idle window and total limit from the same timeout.
  auto read = co_await read_body_with_deadlines(std::move(*response), "Ollama", backend->request_timeout, reader);
  if (!read) co_return std::unexpected(std::move(read.error()));
  // Reached only when both the body read and the reader's judgement succeeded; the reply is built
  // from the reader with the backend's configured model name.
  co_return reader.reply(backend->model);
}

rt::Task<ChatOutcome> vllm_attempt(BackendRecord backend, const json::Value& body) {
  const rt::Instant send_deadline = rt::now() + backend->request_timeout;
  auto response = co_await send_with_deadline(backend->client, endpoint_url(backend->endpoint, "/v1/chat/completions"),
                                              body, backend->api_key, send_deadline, "vLLM");
  if (!response) co_return std::unexpected(std::move(response.error()));
  OpenAiAssembler assembler;
  auto read = co_await read_body_with_deadlines(std::move(*response), "vLLM", backend->request_timeout, assembler);
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return assembler.reply(backend->model);
}

}  // namespace

rt::Task<ChatOutcome> ollama_chat_request(BackendRecord backend, ChatRequest request) {
  // The body is the same in every attempt: written once.
  const json::Value body = ollama_chat_body(request, backend->model);
  const RetryPolicy policy = backend->retry_policy;
  // The lambda captures backend and body by reference; both live in this coroutine's frame until
  // the awaited retried call returns, so every attempt sees them.
  co_return co_await retried<ChatReply>(policy, [&backend, &body] { return ollama_attempt(backend, body); });
}

// Same shape as the Ollama request: the body is built once from the backend's model, then each
// retry posts it to /v1/chat/completions and folds the reply with an OpenAiAssembler.
rt::Task<ChatOutcome> vllm_chat_request(BackendRecord backend, ChatRequest request) {
  const json::Value body = vllm_chat_body(request, backend->model);
  const RetryPolicy policy = backend->retry_policy;
  co_return co_await retried<ChatReply>(policy, [&backend, &body] { return vllm_attempt(backend, body); });
}

}  // namespace vorn::inference
