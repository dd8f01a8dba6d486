#pragma once
// Small tests over lists of links, projection entries, proposal changes and
// chat messages, for the verifier, the renderer and the session. Each walks
// its list once and stops at the first element that decides.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/composition_records.hpp"
#include "agent-harness/src/context_records.hpp"
#include "platform/json/value.hpp"

namespace vorn::harness {

// Some link of `links` (a range of CIDs) is not in `set` (any set of CIDs
// with contains()); false for no links.
template <class Links, class Set>
bool links_outside_set(const Links& links, const Set& set) {
  return std::ranges::any_of(links, [&](const frame::Cid& link) { return !set.contains(link); });
}
// Some entry's event is `event`.
bool entries_contain_event(std::span<const Entry> entries, const frame::Cid& event);

// Some message is an object whose "content" is neither a text nor null.
bool has_structured_content(std::span<const json::Value> messages);

struct LeadingInstructions {
  std::size_t count = 0;  // messages from the first whose "role" is "system" or "developer"
  bool followed = false;  // a message of another role comes after them
  friend bool operator==(const LeadingInstructions&, const LeadingInstructions&) = default;
};
LeadingInstructions count_leading_instruction_messages(std::span<const json::Value> messages);

// The position of the last message whose "role" is "user" or, failing that,
// whose "type" is "function_call_output".
std::optional<std::size_t> last_user_or_tool_output(std::span<const json::Value> messages);

// A change's reason is empty once Unicode white space is trimmed from both
// ends, or longer than 4096 bytes before trimming.
bool change_reason_invalid(std::string_view reason);

// Some change names an occurrence whose CID text is not in `offered`, or has
// an invalid reason.
bool proposal_changes_invalid(std::span<const Change> changes, const std::set<std::string>& offered);

}  // namespace vorn::harness
