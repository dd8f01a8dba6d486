#pragma once
// Which occurrences of a projected message list a selection may drop, and
// the check of a selection against them: required occurrences stay, a tool
// call and its result stay together, and the kept bytes fit a budget.

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-harness/src/context_records.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "platform/json/value.hpp"

namespace vorn::harness {

struct SelectionCandidate {
  Cid occurrence;                   // the entry's event
  std::uint64_t bytes = 0;          // the entry's span length
  std::set<std::string> exchanges;  // tool correlation ids of its message
  bool required = false;            // may not be dropped
};

// The ids that tie a tool call to its result, as a message carries them:
// "tool_call_id", "call_id", the "id" of each "tool_calls" element, and per
// "content" part the "id" of a tool_use part, else its "tool_use_id". Only
// strings count; a message that is not an object carries none.
std::set<std::string> collect_tool_correlation_ids(const json::Value& message);

// A tool result: role "tool", or a "content" array with a "tool_result" part.
bool is_tool_result(const json::Value& message);

// One candidate per index below both lengths. Required, first rule that
// applies: a pinned occurrence; the last tool result of the list; a system
// or developer entry; a tool result the model has not yet seen; the latest
// operator message that carries no tool correlation id. The pins check on
// the entries runs first.
std::expected<std::vector<SelectionCandidate>, HarnessError> selection_candidates(
    const JournalFacts& facts, std::span<const json::Value> messages, std::span<const Entry> entries);

// Proposal "duplicate or unauthorized selection", "selection drops pinned
// input or unseen result", "selection splits a tool exchange"; Budget
// "selection size overflow", "projection bytes" (the selected bytes as a
// JSON array, brackets and commas counted, above `budget`).
std::expected<void, HarnessError> select_projection(std::span<const SelectionCandidate> candidates,
                                                    std::span<const Cid> selected, std::uint64_t budget);

// "Earlier material is retained in frame <cid>. Call re_read ..." naming `frame`.
std::string reread_notice(const Cid& frame);

}  // namespace vorn::harness
