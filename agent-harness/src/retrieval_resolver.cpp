/*
 * Cuts a window out of material that a session may re-read, and renders a stored receipt of such a
 * window as a JSON page. resolve_retrieval decides what the pointer names: an admitted event goes
 * to resolve_event and a journalled packet to resolve_packet. Each checks the offset and the
 * budgets, reads verified sources through the FrameStore, and returns the window together with one
 * part per source it used. retrieval_page does not use the facts. It only reads the receipt's
 * payload back from the store.
 */
#include "agent-harness/src/retrieval_resolver.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "agent-harness/src/turn_budget.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::harness {
namespace {

// The bytes a unit elides; a span that ends before it starts elides none.
std::uint64_t elided_length(const frame::Span& span) { return span.end > span.start ? span.end - span.start : 0; }

// The material is the event's payload source. Its length is asked for before any read, so a bad
// offset or a budget refusal costs no read. A read always spends one dereference, so a zero
// dereference allowance refuses even an empty window.
std::expected<RetrievalSlice, HarnessError> resolve_event(const FrameStore& store, const frame::Cid& pointer,
                                                          const frame::EventNode& event, std::uint64_t offset,
                                                          std::uint64_t max_bytes, std::uint64_t bytes_allowed,
                                                          std::uint64_t dereferences_allowed) {
  const frame::Cid& material = event.payload.payload;
  const auto size = store.source_length(material);
  if (!size) return std::unexpected(size.error());
  // An offset equal to the size is allowed and yields an empty payload. For example, with size
  // 100, offset 100 passes and offset 101 is refused.
  if (offset > *size) return std::unexpected(HarnessError::proposal("retrieval offset exceeds material"));
  // The whole source is charged against the byte budget, not just the window. A 1000-byte source
  // read for a 10-byte window still needs an allowance of at least 1000.
  if (*size > bytes_allowed || dereferences_allowed == 0)
    return std::unexpected(HarnessError::budget("retrieval source bytes or dereferences"));
  auto bytes = store.read_source_verified(material);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  // The source may have changed length since it was measured; the bytes read hold.
  const std::uint64_t length = bytes->size();
  const std::uint64_t start = std::min(offset, length);
  // Both ends are clamped to the bytes actually read. For example, offset 90, max_bytes 20 and
  // length 100 give start 90, end 100 and a 10-byte payload.
  const std::uint64_t end = std::min(saturating_add(offset, max_bytes), length);
  RetrievalSlice slice;
  slice.payload = bytes->substr(start, end - start);
  slice.total = *size;
  slice.fetched = length;
  // For an event, the part's source is the pointer itself, and its span is in material coordinates
  // starting at the requested offset.
  slice.parts.push_back({pointer, {offset, offset + slice.payload.size()}, slice.payload});
  return slice;
}

// Example: two units eliding 3 and 4 bytes give a total of 2 + 1 + 7 = 10. "[" sits at 0, unit one
// at 1..3, "," at 4, unit two at 5..8 and "]" at 9.
std::expected<RetrievalSlice, HarnessError> resolve_packet(const JournalFacts& facts, const FrameStore& store,
                                                           const frame::Cid& pointer, const frame::PacketNode& packet,
                                                           std::uint64_t offset, std::uint64_t max_bytes,
                                                           std::uint64_t bytes_allowed,
                                                           std::uint64_t dereferences_allowed) {
  const std::vector<frame::Cid>& unit_cids = packet.payload.units;
  const auto events = facts.packet_events.find(pointer);
  // The verifier admits a packet only with every unit known and one event per unit.
  std::vector<const frame::RawUnit*> units;
  units.reserve(unit_cids.size());
  for (const frame::Cid& cid : unit_cids) {
    const auto unit = facts.units.find(cid);
    // Every unit must be known before the events are checked. One missing unit refuses the whole
    // packet.
    if (unit == facts.units.end()) return std::unexpected(HarnessError::integrity("packet closure is incomplete"));
    units.push_back(&unit->second);
  }
  // Events pair with units by index, and event i becomes the source of unit i's part.
  if (events == facts.packet_events.end() || events->second.size() != units.size())
    return std::unexpected(HarnessError::integrity("packet closure is incomplete"));

  // "[" and "]", a comma between units, and every unit's elided bytes.
  std::uint64_t total = 2 + (units.empty() ? 0 : units.size() - 1);
  for (const frame::RawUnit* unit : units)
    if (__builtin_add_overflow(total, elided_length(unit->span), &total))
      return std::unexpected(HarnessError::budget("packet size overflow"));
  // The offset may equal the total, which gives an empty window.
  if (offset > total) return std::unexpected(HarnessError::proposal("retrieval offset exceeds packet"));
  const std::uint64_t end = std::min(saturating_add(offset, max_bytes), total);
  const auto in_window = [&](std::uint64_t position) { return position >= offset && position < end; };

  RetrievalSlice slice;
  slice.total = total;
  if (in_window(0)) slice.payload.push_back('[');
  std::uint64_t position = 1;
  // Units that start at or after the window's end are never read.
  for (std::size_t i = 0; i < units.size() && position < end; ++i) {
    if (i > 0) {
      if (in_window(position)) slice.payload.push_back(',');
      ++position;
    }
    const frame::RawUnit& unit = *units[i];
    const std::uint64_t length = elided_length(unit.span);
    const std::uint64_t lo = std::max(position, offset);
    // This is the overlap of the unit with the window. With the example above, offset 2 and end 7:
    // unit one gets lo 2 and hi 4, reading 2 bytes from span.start + 1, with part span {1,3}. Unit
    // two gets lo 5 and hi 7, with part span {0,2}. The comma at 4 also lands in the window, so
    // the payload is 5 bytes.
    const std::uint64_t hi = std::min(position + length, end);
    if (hi > lo) {
      // Each unit that overlaps the window is one dereference, and it is checked before its source
      // is read.
      if (slice.parts.size() >= dereferences_allowed)
        return std::unexpected(HarnessError::budget("retrieval dereferences"));
      const auto size = store.source_length(unit.source);
      if (!size) return std::unexpected(size.error());
      // This is what is left of the byte budget after the sources already read.
      const std::uint64_t room = bytes_allowed > slice.fetched ? bytes_allowed - slice.fetched : 0;
      if (*size > room) return std::unexpected(HarnessError::budget("retrieval source bytes"));
      auto source = store.read_source_verified(unit.source);
      if (!source) return std::unexpected(std::move(source.error()));
      // The full source length counts as fetched, even when only part of it lands in the window.
      slice.fetched += source->size();
      if (unit.span.end < unit.span.start || unit.span.end > source->size())
        return std::unexpected(HarnessError::integrity("elision source span absent"));
      std::string bytes = source->substr(unit.span.start + (lo - position), hi - lo);
      slice.payload += bytes;
      // Unlike the event case, this span is relative to the unit's elided bytes, not to the packet
      // text.
      slice.parts.push_back({events->second[i], {lo - position, hi - position}, std::move(bytes)});
    }
    position += length;
  }
  // total is at least 2, so total - 1 never wraps. The closing bracket is added only when the
  // window reaches the last byte.
  if (in_window(total - 1)) slice.payload.push_back(']');
  return slice;
}

}  // namespace

// Events are looked up before packets, so a CID present in both resolves as an event.
std::expected<RetrievalSlice, HarnessError> resolve_retrieval(const JournalFacts& facts, const FrameStore& store,
                                                              const frame::Cid& pointer, std::uint64_t offset,
                                                              std::uint64_t max_bytes, std::uint64_t bytes_allowed,
                                                              std::uint64_t dereferences_allowed) {
  if (const auto event = facts.events.find(pointer); event != facts.events.end())
    return resolve_event(store, pointer, event->second, offset, max_bytes, bytes_allowed, dereferences_allowed);
  if (const auto packet = facts.packets.find(pointer); packet != facts.packets.end())
    return resolve_packet(facts, store, pointer, packet->second, offset, max_bytes, bytes_allowed,
                          dereferences_allowed);
  return std::unexpected(HarnessError::access("CID absent from authorized session closure"));
}

// The page is built from the receipt body alone.
std::expected<json::Value, HarnessError> retrieval_page(const FrameStore& store, const frame::Cid& receipt,
                                                        const RetrievalBody& body) {
  const auto bytes = store.read_source_verified(body.payload);
  if (!bytes) return std::unexpected(bytes.error());
  json::Object page;
  page.insert_or_assign("bytes", json::bytes_to_json_array(*bytes));
  page.insert_or_assign("cid", json::Value(frame::cid_text(body.pointer)));
  // Example: span {0,4096} with total 10000 gives complete false and next_offset 4096. Span
  // {4096,10000} gives complete true and next_offset null.
  page.insert_or_assign("complete", json::Value::boolean(body.span.end == body.total));
  page.insert_or_assign("end", json::Value::unsigned_integer(body.span.end));
  page.insert_or_assign("next_offset", body.span.end < body.total ? json::Value::unsigned_integer(body.span.end) : json::Value());
  page.insert_or_assign("offset", json::Value::unsigned_integer(body.span.start));
  page.insert_or_assign("retrieval", json::Value(frame::cid_text(receipt)));
  // "bytes" is always filled, while "text" is null when the bytes are not valid UTF-8.
  page.insert_or_assign("text", text::is_valid_utf8(*bytes) ? json::Value(std::string_view(*bytes)) : json::Value());
  page.insert_or_assign("total_bytes", json::Value::unsigned_integer(body.total));
  return json::Value(std::move(page));
}

}  // namespace vorn::harness
