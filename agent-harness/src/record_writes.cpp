/*
 * Names canonical record bytes by their CID and stores them as hashed record nodes. Typed wrappers
 * encode a journal node, root event or derivation and pass it through put_record. put_named is the
 * single path: it computes the CID first, then gives the store both the bytes and the CID, turning
 * any store error into Storage.
 */
#include "agent-harness/src/record_writes.hpp"

#include <utility>

#include "agent-frame/src/event_cbor.hpp"
#include "agent-harness/src/journal_record.hpp"

namespace vorn::harness {

namespace {

template <class Bytes>
std::expected<frame::Cid, HarnessError> put_named(FrameStore& store, Bytes&& bytes) {
  // Naming first means a failed canonical check returns before the store is touched.
  auto cid = name_canonical_record(bytes);
  if (!cid) return cid;
  // Forwarding lets the vector overload hand its buffer to the store, while the span overload
  // passes only a view.
  if (auto stored = store.put_record_node(std::forward<Bytes>(bytes), *cid, Naming::hashed); !stored) {
    return std::unexpected(store_error_to_storage(stored.error()));
  }
  return *cid;
}

}  // namespace

std::expected<frame::Cid, HarnessError> name_canonical_record(std::span<const std::uint8_t> bytes) {
  auto cid = frame::cid_for_canonical_bytes(bytes);
  // The codec error is wrapped as a StoreError so that naming and storing failures go through the
  // same conversion to Storage.
  if (!cid) return std::unexpected(store_error_to_storage(frame::StoreError::codec_error(std::move(cid.error()))));
  return *cid;
}

std::expected<frame::Cid, HarnessError> put_canonical_record(FrameStore& store, std::span<const std::uint8_t> bytes) {
  return put_named(store, bytes);
}

std::expected<frame::Cid, HarnessError> put_canonical_record(FrameStore& store, std::vector<std::uint8_t>&& bytes) {
  return put_named(store, std::move(bytes));
}

std::expected<frame::Cid, HarnessError> store_journal_record(FrameStore& store, const JournalNode& node) {
  return put_record(store, node, &encode_journal_node);
}

std::expected<frame::Cid, HarnessError> put_root_record(FrameStore& store, const frame::RootEvent& root) {
  return put_record(store, root, &frame::encode_root_event);
}

std::expected<frame::Cid, HarnessError> put_derivation_record(FrameStore& store, const frame::Derivation& derivation) {
  return put_record<frame::Derivation>(store, derivation, &frame::encode_derivation);
}

}  // namespace vorn::harness
