/*
 * Builds the ConversationsConfig key table once, skipping unknown keys.
 */
#include "vorn-core/src/config/conversations.hpp"

namespace vorn::core::config {

using engine::field;

// max_per_workspace is bound with engine::Usize as the field's second template argument. No other
// field in these files is bound that way.
const engine::Record<ConversationsConfig>& record_of(engine::Tag<ConversationsConfig>) {
  static const engine::Record<ConversationsConfig> record{
      "ConversationsConfig", engine::UnknownKeys::skip,
      {
          field<&ConversationsConfig::max_per_workspace, engine::Usize>("max_per_workspace"),
          field<&ConversationsConfig::resume>("resume"),
      }};
  return record;
}

}  // namespace vorn::core::config
