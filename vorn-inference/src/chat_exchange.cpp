// The exchanges are not part of this build yet: `complete` is wired through
// the runtime and the asyncio bridge, and its task fails with this message.

#include "vorn-inference/src/chat_exchange.hpp"

namespace vorn::inference {
namespace {

rt::Task<ChatOutcome> not_available(std::string_view server) {
  co_return std::unexpected(core::ErrorChain::message(std::string(server) + " chat exchange is not available yet"));
}

}  // namespace

rt::Task<ChatOutcome> ollama_chat_request(BackendRecord, ChatRequest) { return not_available("Ollama"); }
rt::Task<ChatOutcome> vllm_chat_request(BackendRecord, ChatRequest) { return not_available("vLLM"); }

}  // namespace vorn::inference
