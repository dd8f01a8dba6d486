/*
 * Binds the canonical decoders of event nodes, root events and derivations to the generic typed
 * load, and turns a decoder's failure into the harness error the load reports. load_derivation
 * goes further than a typed load. After reading the Derivation, it reads the source, the root
 * event and that root's content through verified reads. It then mints the unit again from the
 * stored op and span, and accepts it only if the minted unit's CID equals the requested one and
 * the unit verifies against the source.
 */
#include "agent-harness/src/typed_load.hpp"

#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/src/store_error.hpp"
#include "agent-frame/src/unit_rules.hpp"

namespace vorn::harness {
namespace {

// The Derivation reports a value of the wrong type as the journal's records do.
std::expected<frame::Derivation, frame::CodecError> decode_derivation(std::span<const std::uint8_t> bytes) {
  // The first lambda decodes from the cursor; the second writes the decoded value back to bytes so
  // the round trip can be compared with what was read.
  return frame::read_typed_canonical(
      bytes,
      [](frame::CborCursor& cursor) {
        // Set before read_derivation runs, so every field it reads is judged in this mode.
        cursor.set_type_faults(frame::TypeFaults::by_major);
        return frame::read_derivation(cursor);
      },
      [](const frame::Derivation& derivation) {
        // encode_derivation cannot fail here, so its bytes are wrapped to match a writer that may
        // report an EncodeFault.
        return std::expected<std::vector<std::uint8_t>, frame::EncodeFault>(frame::encode_derivation(derivation));
      });
}

}  // namespace

HarnessError typed_load_failure(const frame::Cid& cid, const frame::CodecError& error) {
  // Only a failed round trip becomes the identity message naming the CID; any other codec failure
  // keeps the codec's own text.
  if (error.kind == frame::CodecError::Kind::TypedRoundTrip) {
    return store_error_to_storage(frame::StoreError::typed_read_identity(cid));
  }
  return store_error_to_storage(frame::StoreError::codec_error(error));
}

std::expected<frame::EventNode, HarnessError> load_event_node(const FrameStore& store, const frame::Cid& cid) {
  return typed_load(store, cid, &frame::decode_event_node);
}

std::expected<frame::RootEvent, HarnessError> load_root_event(const FrameStore& store, const frame::Cid& cid) {
  return typed_load(store, cid, &frame::decode_root_event);
}

std::expected<frame::RawUnit, HarnessError> load_derivation(const FrameStore& store, const frame::Cid& cid) {
  const auto derivation = typed_load(store, cid, &decode_derivation);
  if (!derivation) return std::unexpected(derivation.error());
  // The source is read first, so a missing source is reported before any fault in the root event.
  const auto source = store.read_source_verified(derivation->source);
  if (!source) return std::unexpected(source.error());
  const auto root = load_root_event(store, derivation->root);
  if (!root) return std::unexpected(root.error());
  // The root's material is only read and checked; its bytes are then discarded.
  if (const auto material = store.read_source_verified(root->content); !material) {
    return std::unexpected(material.error());
  }
  // The op comes from the stored Derivation, so any op the mint accepts can be reloaded.
  const auto unit = frame::mint_elision_unit(derivation->op, byte_view(*source), derivation->span.start,
                                             derivation->span.end, derivation->root);
  if (!unit) return std::unexpected(unit_error_to_integrity(unit.error()));
  // A Derivation stored under one CID but describing other bytes mints a unit with a different CID
  // and is refused here.
  if (frame::unit_cid(*unit) != cid) return std::unexpected(HarnessError::integrity("unit source substitution"));
  if (const auto verified = frame::verify_unit_against_source(*unit, byte_view(*source)); !verified) {
    return std::unexpected(unit_error_to_integrity(verified.error()));
  }
  return *unit;
}

}  // namespace vorn::harness
