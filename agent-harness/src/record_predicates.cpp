/*
 * Implements the list tests declared in the header with standard algorithms over spans. The shared
 * helper member_text reads a string member of an object message. It yields nothing for a
 * non-object, a missing member or a non-string value, so role and type comparisons simply fail on
 * malformed messages.
 */
#include "agent-harness/src/record_predicates.hpp"

#include <algorithm>
#include <string_view>

#include "platform/text/white_space.hpp"

namespace vorn::harness {
namespace {

// The bound applies to the raw reason, before any trimming.
constexpr std::size_t kMaxReasonBytes = 4096;

// The text of member `key` of an object message; none for anything else.
std::optional<std::string_view> member_text(const json::Value& message, std::string_view key) {
  if (message.kind() != json::Kind::object) return std::nullopt;
  const json::Value* member = message.as_object().find(key);
  if (member == nullptr || member->kind() != json::Kind::string) return std::nullopt;
  return member->as_string();
}

}  // namespace

bool entries_contain_event(std::span<const Entry> entries, const frame::Cid& event) {
  return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.event == event; });
}

bool has_structured_content(std::span<const json::Value> messages) {
  return std::any_of(messages.begin(), messages.end(), [](const json::Value& message) {
    if (message.kind() != json::Kind::object) return false;
    const json::Value* content = message.as_object().find("content");
    // A message with no content member does not count; an array or object content does.
    return content != nullptr && content->kind() != json::Kind::string && content->kind() != json::Kind::null;
  });
}

LeadingInstructions count_leading_instruction_messages(std::span<const json::Value> messages) {
  LeadingInstructions leading;
  for (const json::Value& message : messages) {
    const auto role = member_text(message, "role");
    // An empty optional equals neither name, so a message without a text role ends the run. For
    // example, system, developer, user gives count 2 and followed true.
    if (role != "system" && role != "developer") {
      leading.followed = true;
      break;
    }
    ++leading.count;
  }
  return leading;
}

std::optional<std::size_t> last_user_or_tool_output(std::span<const json::Value> messages) {
  // Starting at size and testing i-- > 0 visits size-1 down to 0, and does nothing for an empty
  // list.
  for (std::size_t i = messages.size(); i-- > 0;) {
    // Each message is tested for either condition, so whichever of a user message or a tool output
    // comes later is returned.
    if (member_text(messages[i], "role") == "user" || member_text(messages[i], "type") == "function_call_output") {
      return i;
    }
  }
  return std::nullopt;
}

bool change_reason_invalid(std::string_view reason) {
  return text::trim(reason).empty() || reason.size() > kMaxReasonBytes;
}

bool proposal_changes_invalid(std::span<const Change> changes, const std::set<std::string>& offered) {
  return std::any_of(changes.begin(), changes.end(), [&](const Change& change) {
    // Occurrences are compared by their CID text, since offered holds strings.
    return !offered.contains(frame::cid_text(change.occurrence)) || change_reason_invalid(change.reason);
  });
}

}  // namespace vorn::harness
