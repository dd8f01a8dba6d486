#pragma once
// The host's view of one tool call's journalled state.

#include <string>

#include "agent-harness/src/journal_facts.hpp"

namespace vorn::py_modules {

// One compact JSON object with the members, in this order: "id", "reply",
// "ordinal", "call", "state", "execution", "returned", "retained_sources",
// "delivery". CIDs are texts; what is not set yet is null. "delivery" names
// the event that settled the slot: its delivery, a host resolution or the
// notice that closed it.
std::string tool_slot_json(const harness::ToolSlot& slot);

}  // namespace vorn::py_modules
