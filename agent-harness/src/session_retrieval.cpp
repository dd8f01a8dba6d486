// Packets and bounded re-reads of a session.

#include <utility>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/navigation_charge.hpp"
#include "agent-harness/src/retrieval_records.hpp"
#include "agent-harness/src/retrieval_resolver.hpp"
#include "agent-harness/src/session.hpp"

namespace vorn::harness {

// A new packet is chained to the current one as its parent, then stored and journalled with the
// events given.
std::expected<Cid, HarnessError> Session::record_packet(std::vector<Cid> units, std::vector<Cid> events) {
  frame::PacketNode node{frame::Packet{std::move(units)}, {}};
  if (facts_.current_packet) node.parents.insert(*facts_.current_packet);
  auto packet = put_packet_node(store_, node);
  if (!packet) return std::unexpected(std::move(packet.error()));
  if (auto appended = append(journal::Packet{*packet, std::move(events)}); !appended)
    return std::unexpected(std::move(appended.error()));
  return *packet;
}

std::expected<json::Value, HarnessError> Session::re_read(std::string_view cid, std::uint64_t offset,
                                                          std::uint64_t max_bytes) {
  // The slice is read under a navigation charge on the turn's elapsed time, bounded by
  // max_elapsed_ms. Opening the charge can itself fail.
  auto charge = NavigationCharge::open(turn_.elapsed, *clock_, config_.max_elapsed_ms);
  if (!charge) return std::unexpected(std::move(charge.error()));
  return charge->close(re_read_slice(cid, offset, max_bytes));
}

std::expected<json::Value, HarnessError> Session::re_read_slice(std::string_view cid, std::uint64_t offset,
                                                                std::uint64_t max_bytes) {
  // max_bytes must lie between 1 and max_slice_bytes (16384 by default), and the turn must still
  // have a dereference left.
  if (max_bytes == 0 || max_bytes > config_.max_slice_bytes || turn_.dereferences >= config_.max_dereferences)
    return std::unexpected(HarnessError::budget("retrieval bounds"));
  const auto pointer = frame::parse_profile_cid(cid);
  if (!pointer) return std::unexpected(codec_error_to_integrity(pointer.error()));
  // Together with the check above, this keeps the two remaining allowances passed below from going
  // negative.
  if (turn_.fetched_bytes > config_.max_fetched_bytes) return std::unexpected(HarnessError::budget("retrieval bytes"));
  auto slice = resolve_retrieval(facts_, store_, *pointer, offset, max_bytes,
                                 config_.max_fetched_bytes - turn_.fetched_bytes,
                                 config_.max_dereferences - turn_.dereferences);
  if (!slice) return std::unexpected(std::move(slice.error()));

  // Charged before anything is stored: a later failure keeps the charge.
  turn_.fetched_bytes += slice->fetched;
  // A slice with no parts still costs one dereference. For example, 3 parts cost 3, and none costs
  // 1.
  turn_.dereferences += slice->parts.empty() ? 1 : slice->parts.size();

  // The span runs from the offset over the returned payload. For example, offset 100 with 40 bytes
  // gives 100 to 140.
  RetrievalBody body{*pointer, {offset, offset + slice->payload.size()}, slice->total, {}, {}};
  body.parts.reserve(slice->parts.size());
  for (const SlicePart& part : slice->parts) {
    // Every part's source is an admitted event: the pointer itself, or the
    // elision event standing for a packet's unit.
    const auto found = facts_.events.find(part.source);
    if (found == facts_.events.end()) return std::unexpected(HarnessError::integrity("derived source is absent"));
    const frame::EventBody& source = found->second.payload;
    // Each part becomes a retrieval event with the same origin and depth as its source, which it
    // names as its parent.
    auto event = admit_event(source.origin, frame::EventKind::retrieval(), byte_view(part.bytes), CidSet{part.source},
                             CidSet{part.source}, source.depth);
    if (!event) return std::unexpected(std::move(event.error()));
    body.parts.push_back({part.source, part.span, event->cid});
  }
  // The payload is stored before the receipt that names it. The receipt is then journalled and
  // returned as a page.
  auto payload = store_.put_source(byte_view(slice->payload));
  if (!payload) return std::unexpected(std::move(payload.error()));
  body.payload = *payload;
  auto receipt = put_retrieval_record(store_, body);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (auto appended = append(journal::Retrieval{*receipt}); !appended) return std::unexpected(std::move(appended.error()));
  return retrieval_page(store_, *receipt, body);
}

}  // namespace vorn::harness
