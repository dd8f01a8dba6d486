#pragma once
// The chat exchanges behind `complete`, one per kind of server: one streamed
// request inside the retry loop, the whole reply buffered and checked, the
// reasoning removed.

#include "vorn-inference/src/local_backend.hpp"

namespace vorn::inference {

rt::Task<ChatOutcome> ollama_chat_request(BackendRecord backend, ChatRequest request);
rt::Task<ChatOutcome> vllm_chat_request(BackendRecord backend, ChatRequest request);

}  // namespace vorn::inference
