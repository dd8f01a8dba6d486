/*
 * Checks the event that a journal record names before that record is admitted, and gives back the
 * loaded event node. verify_event_admission loads the node, admits it against only those parents
 * the run has already admitted, and requires its seq to equal the journal length. It then loads
 * and checks the root and re-reads the payload, and applies one rule per event kind; elisions also
 * go through check_elision against their unit and source bytes. The store, memo and facts are only
 * read, so the caller decides when to record the event.
 */
#include "agent-harness/src/event_admission.hpp"

#include "agent-frame/src/event_rules.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/record_memo.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {
namespace {

using Tag = frame::EventKind::Tag;

// Only the first entry of `sources` is looked up, and it must be an event the run has already
// admitted. The unit is loaded as a derivation and the source's payload bytes are re-read and
// re-hashed. All three then go to frame::verify_elision_event. An elision with no sources is
// refused as Integrity before anything is read.
std::expected<void, HarnessError> check_elision(const JournalView& journal, const frame::EventNode& node) {
  const frame::EventBody& body = node.payload;
  if (body.sources.empty()) return std::unexpected(HarnessError::integrity("elision has no source"));
  const auto source = journal.facts.events.find(*body.sources.begin());
  if (source == journal.facts.events.end()) return std::unexpected(HarnessError::integrity("elision source absent"));
  auto unit = load_derivation(journal.store, body.kind.unit);
  if (!unit) return std::unexpected(std::move(unit.error()));
  auto bytes = journal.store.read_source_verified(source->second.payload.payload);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto checked = frame::verify_elision_event(node, *unit, source->second, byte_view(*bytes)); !checked)
    return std::unexpected(event_error_to_integrity(checked.error()));
  return {};
}

}  // namespace

// Parents missing from facts.events are left out of `known` on purpose, so that frame::admit_event
// reports them as absent instead of accepting an event built on history the run never admitted.
std::expected<void, HarnessError> admit_among_known_events(const JournalFacts& facts, const frame::EventNode& node) {
  frame::ParentEventMap known;
  for (const Cid& parent : node.parents)
    if (auto found = facts.events.find(parent); found != facts.events.end())
      frame::add_parent_event(known, parent, found->second);
  if (auto admitted = frame::admit_event(node, known); !admitted)
    return std::unexpected(event_error_to_integrity(admitted.error()));
  return {};
}

std::expected<frame::EventNode, HarnessError> verify_event_admission(const JournalView& journal,
                                                                     const frame::Cid& event) {
  auto node = load_event_node(journal.store, journal.memo, event);
  if (!node) return std::unexpected(std::move(node.error()));
  const JournalFacts& facts = journal.facts;
  if (auto admitted = admit_among_known_events(facts, *node); !admitted)
    return std::unexpected(std::move(admitted.error()));

  const frame::EventBody& body = node->payload;
  // The event's seq must equal the position its record takes. With five records already
  // journalled, the next event must carry seq 5, so a repeated or reordered event fails here.
  if (body.seq != journal.journal_len)
    return std::unexpected(HarnessError::integrity("event occurrence differs from its journal position"));

  auto checked_root = load_checked_root(journal.store, journal.memo, body.root);
  if (!checked_root) return std::unexpected(std::move(checked_root.error()));
  const frame::RootEvent* root = checked_root->get();
  // When the payload is the root's own content, it is not read a second time here; otherwise its
  // bytes are read back and verified against their CID.
  if (root->content != body.payload)
    if (auto payload = read_source_verified(journal.store, &journal.memo, body.payload); !payload)
      return std::unexpected(std::move(payload.error()));

  switch (body.kind.tag) {
    case Tag::observation:
      // An operator observation must be the exact occurrence its root records: same kind, content
      // and seq. Any other observation falls through to the active-root rule below.
      if (body.origin == frame::Origin::operator_) {
        if (root->kind != frame::RootKind::operator_prompt || root->content != body.payload || root->seq != body.seq)
          return std::unexpected(HarnessError::integrity("operator event root differs from its occurrence"));
        break;
      }
      [[fallthrough]];
    case Tag::intervention:
    case Tag::verdict:
      if (body.root != facts.operator_root)
        return std::unexpected(HarnessError::integrity("event names a different active root"));
      break;
    // Retrievals are admitted with no rule about their root.
    case Tag::retrieval:
      break;
    case Tag::elision:
      if (auto checked = check_elision(journal, *node); !checked) return std::unexpected(std::move(checked.error()));
      break;
  }
  return std::move(*node);
}

}  // namespace vorn::harness
