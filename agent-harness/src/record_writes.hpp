#pragma once
// Typed record writes: a record is encoded by its own canonical writer, the
// bytes are checked canonical, named by their dag-cbor CID and stored as a
// record node. Every failure (an encoding the canonical check refuses, the
// store's limit, a collision, a file failure) is Storage with the failing
// error's text, and nothing is stored then. Writing a record already stored
// with the same bytes gives the same CID again.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/harness_error.hpp"

namespace vorn::harness {

struct JournalNode;

// The CID of bytes meant to be a canonical record node, once the canonical
// check passes; stores nothing.
std::expected<frame::Cid, HarnessError> name_canonical_record(std::span<const std::uint8_t> bytes);
// Stores bytes meant to be a canonical record node and gives their CID.
std::expected<frame::Cid, HarnessError> put_canonical_record(FrameStore& store, std::span<const std::uint8_t> bytes);
// The same for bytes just encoded, which the store may keep as they are.
std::expected<frame::Cid, HarnessError> put_canonical_record(FrameStore& store, std::vector<std::uint8_t>&& bytes);

// Stores any record that has a canonical writer.
template <class Record>
std::expected<frame::Cid, HarnessError> put_record(FrameStore& store, const Record& record,
                                                   std::vector<std::uint8_t> (*encode)(const Record&)) {
  return put_canonical_record(store, encode(record));
}

// A journal node, at every append and for a run's first (`run`) node.
std::expected<frame::Cid, HarnessError> store_journal_record(FrameStore& store, const JournalNode& node);
// A run's root event, and an operator observation's.
std::expected<frame::Cid, HarnessError> put_root_record(FrameStore& store, const frame::RootEvent& root);
// The identity of a unit that stands in for elided material.
std::expected<frame::Cid, HarnessError> put_derivation_record(FrameStore& store, const frame::Derivation& derivation);

}  // namespace vorn::harness
