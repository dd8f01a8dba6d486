#pragma once
// The model listing of an OpenAI-compatible server: GET {endpoint}/v1/models,
// tried once, within the backend's request timeout. Every "id" that is a
// string, of every object in the answer's "data" array, in the server's order.
//
// Failure messages:
//   "local inference request failed: deadline elapsed"
//   "vLLM list_models request failed: {client's description}"
//   "vLLM list_models returned {status} {phrase}: {body text}"
//   the client's description of an unreadable or undecodable body
//   "vLLM list_models response missing 'data' array"

#include <expected>
#include <string>
#include <vector>

#include "platform/runtime/task.hpp"
#include "vorn-inference/src/chat.hpp"
#include "vorn-inference/src/local_backend.hpp"

namespace vorn::inference {

rt::Task<std::expected<std::vector<ModelInfo>, std::string>> vllm_list_models_request(BackendRecord backend);

// The models named by a listing's parsed body, or the missing-array message.
std::expected<std::vector<ModelInfo>, std::string> models_from_listing(std::string_view body);

}  // namespace vorn::inference
