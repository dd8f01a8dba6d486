/*
 * Builds the shared, immutable backend record, and routes each chat completion to the Ollama or
 * vLLM exchange according to the backend's kind. It also holds the URL helper used by every
 * request and the kind names.
 */
#include "vorn-inference/src/local_backend.hpp"

#include <stdexcept>

#include "vorn-inference/src/chat_exchange.hpp"

namespace vorn::inference {

BackendRecord new_local_backend(std::string endpoint, std::string model, std::optional<std::string> api_key,
                                std::chrono::milliseconds request_timeout, std::uint64_t max_body_bytes) {
  // The read timeout bounds waits on the connection; the overall limit comes from the deadline
  // that each request computes from request_timeout.
  auto client = http::Client::build({.read_timeout = request_timeout, .max_body_bytes = max_body_bytes});
  if (!client) throw std::runtime_error("build local inference client: " + client.error().display());
  // An empty key becomes none, so a bearer header is never built from an empty token.
  if (api_key && api_key->empty()) api_key.reset();
  return std::make_shared<const LocalBackend>(LocalBackend{
      std::move(endpoint),
      std::move(model),
      std::move(api_key),
      request_timeout,
      retry_policy_from_env(RetryPolicy{}),
      std::move(*client),
      max_body_bytes,
  });
}

std::string endpoint_url(std::string_view endpoint, std::string_view path) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  std::string url(endpoint);
  url += path;
  return url;
}

std::string_view kind_name(BackendKind kind) {
  return kind == BackendKind::ollama ? "ollama-local" : "vllm-local";
}

rt::Task<ChatOutcome> LocalKindBackend::complete(ChatRequest request) const {
  // record_ is copied into the exchange's task, and that copy keeps the record alive while the
  // task runs.
  return kind_ == BackendKind::ollama ? ollama_chat_request(record_, std::move(request))
                                      : vllm_chat_request(record_, std::move(request));
}

}  // namespace vorn::inference
