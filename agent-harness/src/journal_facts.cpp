/*
 * Answers questions over JournalFacts: which accepted decision still governs, which invocations
 * form the latest tool batch, whether any of them is open, and which slot an invocation has.
 */
#include "agent-harness/src/journal_facts.hpp"

namespace vorn::harness {

// Null when no decision is accepted or its CID has no entry in decisions; the returned pointer
// refers into facts.decisions.
const Decision* accepted_composition_view(const JournalFacts& facts) {
  if (!facts.accepted_decision) return nullptr;
  const auto found = facts.decisions.find(*facts.accepted_decision);
  if (found == facts.decisions.end()) return nullptr;
  const Decision& decision = found->second;
  // It governs only while nothing it was made against has moved.
  if (decision.root != facts.operator_root || decision.pin_revision != facts.pin_revision ||
      decision.context_revision != facts.context_head)
    return nullptr;
  return &decision;
}

std::span<const Cid> latest_batch(const JournalFacts& facts) {
  // latest_batch_start must not exceed the list's size; equal gives an empty span.
  return std::span<const Cid>(facts.batch_invocations).subspan(facts.latest_batch_start);
}

std::expected<void, HarnessError> ensure_no_open_tool_batch(const JournalFacts& facts) {
  for (const Cid& invocation : latest_batch(facts)) {
    const auto slot = facts.tool_slots.find(invocation);
    // An invocation with no slot is passed over rather than reported.
    if (slot != facts.tool_slots.end() && slot->second.open())
      return std::unexpected(HarnessError::integrity(
          "tool batch is incomplete; record delivery or interrupt_tool_batch before continuation"));
  }
  return {};
}

// The pointer refers into facts.tool_slots and stays valid while that entry is kept.
std::expected<const ToolSlot*, HarnessError> find_tool_slot(const JournalFacts& facts, const Cid& invocation) {
  const auto slot = facts.tool_slots.find(invocation);
  if (slot == facts.tool_slots.end()) return std::unexpected(HarnessError::integrity("tool invocation is not admitted"));
  return &slot->second;
}

}  // namespace vorn::harness
