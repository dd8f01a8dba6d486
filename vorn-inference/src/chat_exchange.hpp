#pragma once
// The chat exchanges behind `complete`, one per kind of server: one streamed
// request inside the retry loop, the whole reply buffered and checked, the
// reasoning removed. The error returned is the last attempt's.

#include <string_view>

#include "platform/json/value.hpp"
#include "vorn-inference/src/local_backend.hpp"

namespace vorn::inference {

rt::Task<ChatOutcome> ollama_chat_request(BackendRecord backend, ChatRequest request);
rt::Task<ChatOutcome> vllm_chat_request(BackendRecord backend, ChatRequest request);

// {"messages":[{"content":…,"role":…},…],"model":…,"options":{"num_predict":n} or null,"stream":true}
json::Value ollama_chat_body(const ChatRequest& request, std::string_view model);

// {"max_tokens"?:n,"messages":[…],"model":…,"stream":true,"stream_options":{"include_usage":true}}
json::Value vllm_chat_body(const ChatRequest& request, std::string_view model);

}  // namespace vorn::inference
