/*
 * Renders the chat records as debug text: each repr wraps its fields in single quotes, and only
 * message and reply content pass through text::escape_ascii, while role, model id and id go in
 * raw.
 */
#include "vorn-inference/src/chat.hpp"

#include <fmt/format.h>

#include "platform/text/quote.hpp"

namespace vorn::inference {

std::string message_repr(const Message& message) {
  return fmt::format("Message(role='{}', content='{}')", message.role, text::escape_ascii(message.content));
}

std::string reply_repr(const ChatReply& reply) {
  return fmt::format("ChatReply(model_id='{}', content='{}')", reply.model_id, text::escape_ascii(reply.content));
}

// The reply content is left out, so an audit line carries only the two names.
std::string audit_string(const ChatReply& reply, std::string_view backend_name) {
  return fmt::format("backend={} model_id={}", backend_name, reply.model_id);
}

std::string model_info_repr(const ModelInfo& info) { return fmt::format("ModelInfo(id='{}')", info.id); }

}  // namespace vorn::inference
