// Continuity between composition records: a catalog that continues an
// earlier offer, and a submission that takes a queued proposal.

#include <algorithm>

#include "agent-harness/src/composition_checks.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/record_predicates.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {

// Without pins there is no CID; otherwise it is the CID of the current pins record, which catalog
// continuity compares with an offer's pins.
std::optional<Cid> semantic_pins_cid(const JournalFacts& facts) {
  if (!facts.semantic_pins) return std::nullopt;
  return pins_record_cid(*facts.semantic_pins);
}

std::expected<void, HarnessError> check_semantic_pins(const JournalFacts& facts, std::span<const Entry> entries) {
  if (!facts.semantic_pins) return {};
  // The pin's kind is ignored: each pinned event must appear among the entries, and the first
  // missing one fails.
  for (const auto& [kind, pinned] : facts.semantic_pins->entries) {
    if (!entries_contain_event(entries, pinned))
      return std::unexpected(
          HarnessError::proposal("context omits a current semantic pin (possibly a stale revision)"));
  }
  return {};
}

std::expected<Projection, HarnessError> check_catalog_continuation(const JournalView& journal, const Cid& offered,
                                                                   const Projection& view) {
  const JournalFacts& facts = journal.facts;
  if (!facts.offered_catalogs.contains(offered)) return std::unexpected(HarnessError::access("offered catalog absent"));
  auto earlier = load_catalog(journal.store, offered);
  if (!earlier) return std::unexpected(std::move(earlier.error()));
  // An offer made under another root, pin revision or pins record cannot be continued; for
  // example, pins set after the offer leave earlier->pins absent against a present CID.
  if (earlier->root != facts.operator_root || earlier->pin_revision != facts.pin_revision ||
      earlier->pins != semantic_pins_cid(facts))
    return std::unexpected(HarnessError::proposal("catalog pins changed"));

  // The view the earlier offer stands on: its own, or the view an accepted
  // decision on it has moved the head to since.
  Cid base = earlier->before;
  // A moved head is allowed only when it is an accepted decision on this same catalog; any other
  // decision, a refusal or a cleared head counts as a changed head.
  if (earlier->expected_head != facts.composition_head) {
    const auto head_changed = [] { return std::unexpected(HarnessError::proposal("catalog head changed")); };
    if (!facts.composition_head) return head_changed();
    const auto decision = facts.decisions.find(*facts.composition_head);
    if (decision == facts.decisions.end() || decision->second.catalog != offered ||
        decision->second.outcome != DecisionOutcome::accepted())
      return head_changed();
    // An accepted decision with no resulting view contradicts the journal's own records, so it is
    // an Integrity error and not a Proposal error.
    if (!decision->second.after) return std::unexpected(HarnessError::integrity("accepted view absent"));
    base = *decision->second.after;
  }
  auto base_view = admit_composition(journal, base);
  if (!base_view) return std::unexpected(std::move(base_view.error()));
  const std::vector<Entry>& kept = base_view->projection.entries;
  // With 3 kept entries, a view of 5 must begin with those 3 in order; its entries 3 and 4 are the
  // appended ones.
  if (view.entries.size() < kept.size() || !std::equal(kept.begin(), kept.end(), view.entries.begin()))
    return std::unexpected(HarnessError::proposal("catalog view is not an append-only continuation"));

  auto universe = admit_composition(journal, earlier->universe);
  if (!universe) return std::unexpected(std::move(universe.error()));
  Projection continued = view;
  // The result keeps the view's other fields but takes the earlier universe's entries, then
  // appends the view's new ones.
  continued.entries = std::move(universe->projection.entries);
  CidSet named = std::move(universe->events);
  for (auto appended = view.entries.begin() + static_cast<std::ptrdiff_t>(kept.size()); appended != view.entries.end();
       ++appended) {
    // named starts with the universe's events, so an appended event that was already offered, or
    // that is appended twice, is refused.
    if (!named.insert(appended->event).second)
      return std::unexpected(HarnessError::integrity("continued occurrence repeated"));
    continued.entries.push_back(*appended);
  }
  return continued;
}

std::expected<void, HarnessError> check_queued_proposal(const JournalView& journal, const Submission& submission,
                                                        const Catalog& catalog) {
  if (!submission.queued) return {};
  const JournalFacts& facts = journal.facts;
  // Only the oldest queued proposal, the front of the queue, can be taken.
  if (facts.queued_proposals.empty() || facts.queued_proposals.front() != *submission.queued)
    return std::unexpected(HarnessError::integrity("queued proposal absent or reordered"));
  auto queued = load_queued(journal.store, *submission.queued);
  if (!queued) return std::unexpected(std::move(queued.error()));
  auto actor = load_actor(journal.store, submission.actor);
  if (!actor) return std::unexpected(std::move(actor.error()));
  // A continuing catalog is matched against the offer it continues, any other against the
  // submitted catalog.
  const Cid& expected_catalog = catalog.offered ? *catalog.offered : submission.catalog;
  // expected_head is left out here; it is compared below, and only for a continuing catalog.
  if (queued->actor != *actor || queued->proposal.changes != submission.proposal.changes ||
      queued->proposal.inverse != submission.proposal.inverse || queued->catalog != expected_catalog)
    return std::unexpected(HarnessError::integrity("queued proposal substituted"));
  auto first_offer = load_catalog(journal.store, queued->catalog);
  if (!first_offer) return std::unexpected(std::move(first_offer.error()));
  // For a first offer, the queued proposal's catalog only has to load.
  if (!catalog.offered) return {};
  if (queued->proposal.expected_head != first_offer->expected_head ||
      submission.proposal.expected_head != catalog.expected_head)
    return std::unexpected(HarnessError::integrity("queued expected head substituted"));
  return {};
}

}  // namespace vorn::harness
