// The composition records declared once.

#include "agent-harness/src/composition_records.hpp"

#include "agent-harness/src/composition_codecs.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {
namespace {

using namespace codecs;

// Decodes the whole Policy record through policy_record, so it gets the same checks as any other
// load, and keeps only max_bytes for load_max_bytes.
std::expected<std::uint64_t, frame::CodecError> decode_max_bytes(std::span<const std::uint8_t> bytes) {
  auto policy = dag::decode_record<policy_record>(bytes);
  if (!policy) return std::unexpected(std::move(policy.error()));
  return policy->max_bytes;
}

}  // namespace

// Each loader gives typed_load the record codec for its type, and typed_load does the store read
// and the decode. Codec failures come back as a HarnessError.
std::expected<Catalog, HarnessError> load_catalog(const FrameStore& store, const Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<catalog_record>);
}
std::expected<Page, HarnessError> load_catalog_page(const FrameStore& store, const Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<page_record>);
}
// Loads the pages in the order given, reserving one slot per CID. The first failure is returned
// and every page loaded before it is dropped; an empty span gives an empty vector.
std::expected<std::vector<Page>, HarnessError> load_catalog_pages(const FrameStore& store, std::span<const Cid> pages) {
  std::vector<Page> loaded;
  loaded.reserve(pages.size());
  for (const Cid& cid : pages) {
    auto page = load_catalog_page(store, cid);
    if (!page) return std::unexpected(std::move(page.error()));
    loaded.push_back(std::move(*page));
  }
  return loaded;
}

std::expected<std::uint64_t, HarnessError> load_max_bytes(const FrameStore& store, const Cid& cid) {
  return typed_load(store, cid, &decode_max_bytes);
}
std::expected<Queued, HarnessError> load_queued(const FrameStore& store, const Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<queued_record>);
}
std::expected<Actor, HarnessError> load_actor(const FrameStore& store, const Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<actor_record>);
}
std::expected<Decision, HarnessError> load_decision(const FrameStore& store, const Cid& cid) {
  return typed_load(store, cid, &dag::decode_record<decision_record>);
}
// Unlike the other loaders, this one decodes bytes the caller already holds and returns the
// CodecError as it is, because a Submission is an event payload and not a stored record.
std::expected<Submission, frame::CodecError> load_submission(std::span<const std::uint8_t> bytes) {
  return dag::decode_record<submission_record>(bytes);
}

}  // namespace vorn::harness
