#pragma once
// The typed load: how the harness reads a record named by a CID as a typed
// value, never trusting the store. In order, the first failure ending it:
//   1. read the bytes stored under the CID, which must hash to it
//      (FrameStore::read_record_checked);
//   2. the bytes must be canonical DAG-CBOR;
//   3. they must decode into the record's type;
//   4. the record's own writer writes the decoded value again;
//   5. which must give back exactly the bytes read.
// Steps 2 to 5 are the record's canonical decoder (dag::decode_record for a
// declared record). Every failure is Storage: the store's text for step 1 (a
// failure of the file "Get: {cause}"), the codec's text for steps 2 to 4, and
// "typed read did not preserve the identity named by {cid}" for step 5. Nothing
// is cached; the store is only read.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/harness_error.hpp"

namespace vorn::harness {

// Steps 2 to 5 of a record: canonical bytes to the record, or the codec's failure.
template <class T>
using CanonicalDecoder = std::expected<T, frame::CodecError> (*)(std::span<const std::uint8_t>);

// A failure of steps 2 to 5 as the load reports it.
HarnessError typed_load_failure(const frame::Cid& cid, const frame::CodecError& error);

template <class T>
std::expected<T, HarnessError> typed_load(const FrameStore& store, const frame::Cid& cid, CanonicalDecoder<T> decode) {
  std::string buffer;
  const auto bytes = store.read_record_checked(cid, buffer);
  if (!bytes) return std::unexpected(store_error_to_storage(bytes.error()));
  auto value = decode(*bytes);
  if (!value) return std::unexpected(typed_load_failure(cid, value.error()));
  return std::move(*value);
}

// An event node: its body and its parents (unknown envelope keys are skipped
// by the reader and refused by the comparison).
std::expected<frame::EventNode, HarnessError> load_event_node(const FrameStore& store, const frame::Cid& cid);
// A root event.
std::expected<frame::RootEvent, HarnessError> load_root_event(const FrameStore& store, const frame::Cid& cid);

// The unit whose identity (its Derivation) is stored under `cid`, minted
// again from its source and checked against it: the typed load of the
// Derivation; its source bytes, then its root event and that root's material,
// read and checked (FrameStore::read_source_verified); the unit minted anew
// from the stored op, span and root (Integrity with the mint's text when it
// refuses them); its CID must be `cid` (Integrity "unit source substitution":
// the stored `elided` does not name the selected bytes); and the unit must
// verify against the source (Integrity with the verification's text).
// The unit comes back live, at depth 0.
std::expected<frame::RawUnit, HarnessError> load_derivation(const FrameStore& store, const frame::Cid& cid);

}  // namespace vorn::harness
