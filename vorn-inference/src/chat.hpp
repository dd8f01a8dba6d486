#pragma once
// The chat records that every backend operation takes or returns: one
// message, a request (messages and an optional completion budget; the backend
// supplies the model), a reply and one row of a model listing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::inference {

// Any role is accepted; requests built through their methods use "system",
// "user" and "assistant".
struct Message {
  std::string role;
  std::string content;
};

// Messages oldest first; grows only at its end. Once set, `max_tokens` can be
// replaced but not cleared.
struct ChatRequest {
  std::vector<Message> messages;
  std::optional<std::uint32_t> max_tokens;
};

// Token counts as a server reported them.
struct ChatUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
};

// `usage` is set only when the server reported both counts.
struct ChatReply {
  std::string content;
  std::string model_id;
  std::optional<ChatUsage> usage;
};

struct ModelInfo {
  std::string id;
};

// "Message(role='{}', content='{}')": the role raw, the content repr-escaped.
std::string message_repr(const Message& message);

// "ChatReply(model_id='{}', content='{}')": the model id raw, the content repr-escaped.
std::string reply_repr(const ChatReply& reply);

// "backend={} model_id={}", both exactly as they are.
std::string audit_string(const ChatReply& reply, std::string_view backend_name);

// "ModelInfo(id='{}')", the id raw.
std::string model_info_repr(const ModelInfo& info);

}  // namespace vorn::inference
