// Admitting a projection as a composition, and the page of an offered
// catalog derived from the admitted views.

#include "agent-harness/src/composition_checks.hpp"
#include "agent-harness/src/event_admission.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/selection_rules.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {
namespace {

// Re-verifies a projection against the run's admitted events before it is used as a composition,
// and builds an offered catalog's page from the views that pass. admit_composition loads the
// projection and re-admits each entry's event through readmit_entry_event. It rejects repeated
// events and partial spans, then requires the projection to render. catalog_page checks that the
// catalog belongs to the session and admits both its before and universe views. It then reads the
// universe's messages, marks each entry through normalize_transcript and hands everything to
// derive_catalog_page.
HarnessError substituted() { return HarnessError::integrity("composition substitutes or repeats an occurrence"); }

// The stored event of an entry, admitted again against the run's events,
// must be the event the run admitted under that CID, and carry the entry's
// source; its root must still be whole, record and material.
// Gives the length of that source, read and verified once here.
std::expected<std::size_t, HarnessError> readmit_entry_event(const JournalView& journal, const Entry& entry) {
  const auto& events = journal.facts.events;
  // Looked up first, so an event the run never admitted fails before any store read.
  const auto admitted = events.find(entry.event);
  if (admitted == events.end()) return std::unexpected(HarnessError::integrity("composition source is not admitted"));
  auto node = load_event_node(journal.store, entry.event);
  if (!node) return std::unexpected(std::move(node.error()));
  if (auto readmitted = admit_among_known_events(journal.facts, *node); !readmitted)
    return std::unexpected(std::move(readmitted.error()));
  const frame::EventBody& body = node->payload;
  auto root = load_root_event(journal.store, body.root);
  if (!root) return std::unexpected(std::move(root.error()));
  // When the root's content is the payload itself, the payload read below verifies it, so only a
  // distinct root content is read here; its bytes are dropped and only the read's success matters.
  if (root->content != body.payload)
    if (auto material = journal.store.read_source_verified(root->content); !material)
      return std::unexpected(std::move(material.error()));
  auto content = journal.store.read_source_verified(body.payload);
  if (!content) return std::unexpected(std::move(content.error()));
  // Compared only after every load, read and re-admission has succeeded, so those failures are
  // reported ahead of a substitution.
  if (*node != admitted->second || entry.source != body.payload) return std::unexpected(substituted());
  return content->size();
}

}  // namespace

std::expected<AdmittedComposition, HarnessError> admit_composition(const JournalView& journal,
                                                                  const Cid& projection) {
  auto loaded = load_projection(journal.store, projection);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  AdmittedComposition admitted{std::move(*loaded), {}};
  for (const Entry& entry : admitted.projection.entries) {
    auto length = readmit_entry_event(journal, entry);
    if (!length) return std::unexpected(std::move(length.error()));
    // The set's insert reports false for an event already seen, so two entries naming one event
    // fail as a repeat.
    if (!admitted.events.insert(entry.event).second) return std::unexpected(substituted());
    // Only whole payloads pass: for a 120-byte source the span must be exactly 0..120.
    if (entry.span.start != 0 || entry.span.end != *length)
      return std::unexpected(HarnessError::integrity("composition requires complete message occurrences"));
  }
  // Rendered only to prove that it renders; the rendered text is dropped.
  if (auto rendered = render_projection(admitted.projection, journal.store); !rendered)
    return std::unexpected(std::move(rendered.error()));
  return admitted;
}

std::expected<std::vector<CatalogItem>, HarnessError> normalize_transcript(const JournalFacts& facts,
                                                                           std::span<const json::Value> messages,
                                                                           std::span<const Entry> entries) {
  auto candidates = selection_candidates(facts, messages, entries);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  std::vector<CatalogItem> items;
  items.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    items.push_back(CatalogItem{entry_bytes(entries[i]), i < candidates->size() && (*candidates)[i].required});
  return items;
}

std::expected<Page, HarnessError> catalog_page(const JournalView& journal, const Cid& catalog,
                                               std::uint64_t offset, std::uint64_t count) {
  // Checked before anything is loaded, so a catalog outside the session fails without a store
  // read.
  if (!journal.facts.offered_catalogs.contains(catalog))
    return std::unexpected(HarnessError::access("catalog outside session"));
  auto offer = load_catalog(journal.store, catalog);
  if (!offer) return std::unexpected(std::move(offer.error()));
  auto before = admit_composition(journal, offer->before);
  if (!before) return std::unexpected(std::move(before.error()));
  auto universe = admit_composition(journal, offer->universe);
  if (!universe) return std::unexpected(std::move(universe.error()));
  const std::vector<Entry>& entries = universe->projection.entries;
  // Checked after both admissions, so an inadmissible view is reported first; with 5 entries, an
  // offset of 5 or a count of 0 is refused.
  if (offset >= entries.size() || count == 0)
    return std::unexpected(HarnessError::proposal("catalog offset outside inventory"));
  auto messages = load_projection_entries(journal.store, entries);
  if (!messages) return std::unexpected(std::move(messages.error()));
  auto items = normalize_transcript(journal.facts, *messages, entries);
  if (!items) return std::unexpected(std::move(items.error()));
  return derive_catalog_page(catalog, *offer, entries, before->projection.entries, *messages, *items, offset, count);
}

}  // namespace vorn::harness
