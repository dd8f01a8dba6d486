#pragma once
// A local backend: the module's handle on one model server. The record is
// immutable and shared by reference counting between the Python object, each
// running task of it and each registry entry that holds it; its HTTP client,
// with the client's pool of connections, goes with the last of them.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/client.hpp"
#include "platform/runtime/task.hpp"
#include "vorn-core/src/error_chain.hpp"
#include "vorn-core/src/tier.hpp"
#include "vorn-inference/src/chat.hpp"
#include "vorn-inference/src/retry_policy.hpp"

namespace vorn::inference {

// Every deadline of a backend's requests derives from it.
inline constexpr std::chrono::milliseconds kRequestTimeout{120'000};

struct LocalBackend {
  std::string endpoint;                // as the caller gave it: nothing trimmed or checked
  std::string model;                   // sent as the request's model
  std::optional<std::string> api_key;  // the bearer token; never empty
  std::chrono::milliseconds request_timeout;
  RetryPolicy retry_policy;
  http::Client client;  // read timeout = request_timeout; no total timeout
  std::uint64_t max_body_bytes;  // the client's cap on one reply body
};

using BackendRecord = std::shared_ptr<const LocalBackend>;

// Builds a record: the client with its read timeout, the default retry policy
// overlaid by the environment (read now). An empty api_key means none. When
// the client cannot be set up this throws std::runtime_error with
// "build local inference client: {detail}": a broken invariant, not an error
// the caller handles.
BackendRecord new_local_backend(std::string endpoint, std::string model, std::optional<std::string> api_key = std::nullopt,
                                std::chrono::milliseconds request_timeout = kRequestTimeout,
                                std::uint64_t max_body_bytes = http::ClientOptions{}.max_body_bytes);

// The URL of every request to a model server: the endpoint without any of its
// trailing "/", then `path` (which begins with "/").
std::string endpoint_url(std::string_view endpoint, std::string_view path);

// "local inference request failed: deadline elapsed": the request did not
// finish within the backend's request timeout.
inline constexpr std::string_view kDeadlineElapsed = "local inference request failed: deadline elapsed";

using ChatOutcome = std::expected<ChatReply, core::ErrorChain>;

// What every kind of backend offers; the registry holds backends through it.
class InferenceBackend {
 public:
  virtual ~InferenceBackend() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view model_id() const = 0;
  virtual bool supports_tier(core::Tier tier) const = 0;
  // One chat completion; the request is the caller's own copy. The task holds
  // its own handle to the backend's record, so it may outlive this object.
  virtual rt::Task<ChatOutcome> complete(ChatRequest request) const = 0;
  virtual std::string_view endpoint() const = 0;
};

// The two kinds of local server: Ollama's chat API, or the OpenAI-compatible
// chat-completions API as vLLM serves it. They differ only in their name,
// their chat exchange and (vLLM) the model listing.
enum class BackendKind { ollama, vllm };

// "ollama-local" or "vllm-local".
std::string_view kind_name(BackendKind kind);

class LocalKindBackend final : public InferenceBackend {
 public:
  LocalKindBackend(BackendKind kind, BackendRecord record) : kind_(kind), record_(std::move(record)) {}
  std::string_view name() const override { return kind_name(kind_); }
  std::string_view model_id() const override { return record_->model; }
  bool supports_tier(core::Tier) const override { return true; }
  rt::Task<ChatOutcome> complete(ChatRequest request) const override;
  std::string_view endpoint() const override { return record_->endpoint; }

 private:
  BackendKind kind_;
  BackendRecord record_;
};

}  // namespace vorn::inference
