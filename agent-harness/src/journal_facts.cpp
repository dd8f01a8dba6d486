#include "agent-harness/src/journal_facts.hpp"

namespace vorn::harness {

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

}  // namespace vorn::harness
