#pragma once
// The journal verifier's rules for the records that negotiate the model's
// context: catalogs offered and paged, proposals queued and submitted,
// decisions on them, and the semantic pins every later context keeps. Each
// re-derives what its record claims from the facts and the store, and
// changes the facts only when every check has passed.

#include <expected>

#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_record.hpp"
#include "agent-harness/src/verifier_context.hpp"

namespace vorn::harness {

std::expected<void, HarnessError> verify_composition_queued(VerifierContext& context,
                                                            const journal::CompositionQueued& record);
std::expected<void, HarnessError> verify_composition_page(VerifierContext& context,
                                                          const journal::CompositionPage& record);
std::expected<void, HarnessError> verify_composition_catalog(VerifierContext& context,
                                                             const journal::CompositionCatalog& record);
std::expected<void, HarnessError> verify_composition_proposed(VerifierContext& context,
                                                              const journal::CompositionProposed& record);
std::expected<void, HarnessError> verify_composition(VerifierContext& context, const journal::Composition& record);
// `node` is the CID of the journal node that carries the record: it becomes the pin revision.
std::expected<void, HarnessError> verify_semantic_pins(VerifierContext& context, const frame::Cid& node,
                                                       const journal::SemanticPins& record);

}  // namespace vorn::harness
