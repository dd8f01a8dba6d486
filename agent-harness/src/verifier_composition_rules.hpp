#pragma once
// The journal verifier's rules for the records that negotiate the model's
// context: catalogs offered and paged, proposals queued and submitted,
// decisions on them, and the semantic pins every later context keeps. Each
// re-derives what its record claims from the facts and the store, and
// changes the facts only when every check has passed.

#include <expected>

#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_record.hpp"

namespace vorn::harness {

class Session;

std::expected<void, HarnessError> verify_composition_queued(Session& session, const journal::CompositionQueued& record);
std::expected<void, HarnessError> verify_composition_page(Session& session, const journal::CompositionPage& record);
std::expected<void, HarnessError> verify_composition_catalog(Session& session,
                                                             const journal::CompositionCatalog& record);
std::expected<void, HarnessError> verify_composition_proposed(Session& session,
                                                              const journal::CompositionProposed& record);
std::expected<void, HarnessError> verify_composition(Session& session, const journal::Composition& record);
// `node` is the CID of the journal node that carries the record: it becomes the pin revision.
std::expected<void, HarnessError> verify_semantic_pins(Session& session, const frame::Cid& node,
                                                       const journal::SemanticPins& record);

}  // namespace vorn::harness
