/*
 * Writes canonical bytes for each composition record type through dag::encode_record with that
 * type's codec description. Each function passes a byte room estimate made of the record's fixed
 * link count, computed by links(), plus a fixed allowance for each item in its variable-length
 * list.
 */
#include "agent-harness/tests/composition_writers.hpp"

#include "agent-harness/src/composition_codecs.hpp"

namespace vorn::harness {
namespace {

using namespace codecs;

// A link takes 41 bytes; room for the keys and a little text besides.
constexpr std::size_t links(std::size_t n) { return 64 + 48 * n; }

}  // namespace

std::vector<std::uint8_t> encode_catalog(const Catalog& catalog) {
  // Eleven links give 64 + 48 × 11 = 592 bytes, plus 112 for each catalog entry; for example,
  // three entries give 928.
  return dag::encode_record<catalog_record>(catalog, links(11) + 112 * catalog.entries.size());
}
std::vector<std::uint8_t> encode_page(const Page& page) {
  // Two links give 160 bytes, plus 256 for each card, since cards carry more text than the other
  // list items.
  return dag::encode_record<page_record>(page, links(2) + 256 * page.cards.size());
}
// Policy and actor records have no links or lists, so each gets a small fixed room.
std::vector<std::uint8_t> encode_policy(const Policy& policy) { return dag::encode_record<policy_record>(policy, 16); }
std::vector<std::uint8_t> encode_actor(const Actor& actor) { return dag::encode_record<actor_record>(actor, 64); }
std::vector<std::uint8_t> encode_queued(const Queued& queued) {
  return dag::encode_record<queued_record>(queued, links(4) + 96 * queued.proposal.changes.size());
}
std::vector<std::uint8_t> encode_submission(const Submission& submission) {
  return dag::encode_record<submission_record>(submission, links(5) + 96 * submission.proposal.changes.size());
}
std::vector<std::uint8_t> encode_decision(const Decision& decision) {
  // Sixteen links give 832 bytes, plus 96 for each elision.
  return dag::encode_record<decision_record>(decision, links(16) + 96 * decision.elisions.size());
}

}  // namespace vorn::harness
