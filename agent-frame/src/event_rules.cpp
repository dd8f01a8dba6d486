#include "agent-frame/src/event_rules.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "agent-frame/src/event_cbor.hpp"

namespace vorn::frame {
namespace {

constexpr std::array<std::string_view, 8> kInvalidEventTexts = {
    "derivation sources must also be causal parents",
    "observations must be external and have no derivation sources",
    "generated interventions and verdicts must have harness origin",
    "a verdict must name exactly one model reply observation as its parent",
    "retrieval and elision must preserve source origin",
    "operation requires exactly one derivation source",
    "event is not an elision",
    "elision unit, source, or root does not match the event",
};

std::unexpected<EventError> invalid(InvalidEvent reason) { return std::unexpected(EventError::invalid(reason)); }

// One deeper, stopping at the largest depth instead of wrapping.
std::uint32_t one_deeper(std::uint32_t depth) {
  return depth == std::numeric_limits<std::uint32_t>::max() ? depth : depth + 1;
}

}  // namespace

std::string_view invalid_event_text(InvalidEvent reason) { return kInvalidEventTexts[static_cast<std::size_t>(reason)]; }

std::string display(const EventError& error) {
  struct Visitor {
    std::string operator()(const UnitVerifyError& e) const { return display(e); }
    std::string operator()(const EventError::ReferenceAbsent& e) const {
      return fmt::format("event reference is absent or unauthorized: {}", e.named);
    }
    std::string operator()(const EventError::ReferenceMismatch& e) const {
      return fmt::format("event reference {} resolves to {}", e.named, e.recomputed);
    }
    std::string operator()(const EventError::Invalid& e) const {
      return fmt::format("invalid event: {}", invalid_event_text(e.reason));
    }
    std::string operator()(const EventError::DepthMismatch& e) const {
      return fmt::format("event declares depth {}, but its derivation implies {}", e.declared, e.implied);
    }
    std::string operator()(const EventError::DepthBound& e) const {
      return fmt::format("event generation depth {} exceeds the bound of one", e.implied);
    }
    std::string operator()(const CodecError& e) const { return display(e); }
  };
  return std::visit(Visitor{}, error.detail);
}

EventError event_error_from_codec(CodecError error) { return {std::move(error)}; }

IdentifiedEvent::IdentifiedEvent(EventNode node) : node_(std::move(node)), id_(event_cid(node_)) {}

namespace {

// Up to this many parents a map keeps them in the order they were filed and
// looks one up by going through them: a handful of one-word comparisons, and
// no sorting. A larger map is kept sorted and searched by halves.
constexpr std::size_t kUnsortedEntries = 16;

// The first eight digest bytes. Digests are hashes: these nearly always tell
// two CIDs apart.
std::uint64_t lead_word(const Cid& cid) {
  std::uint64_t word;
  std::memcpy(&word, cid.digest.data(), sizeof word);
  return word;
}

bool same_cid(const Cid& a, const Cid& b) { return lead_word(a) == lead_word(b) && a == b; }

// The order of a sorted map: by the lead words as numbers written in their
// bytes' order, then by the whole CID, so that for CIDs of one profile it is
// CID order, and parents filed in CID order are appended.
bool filed_before(const Cid& a, const Cid& b) {
  const std::uint64_t x = lead_word(a);
  const std::uint64_t y = lead_word(b);
  if (x != y) return std::byteswap(x) < std::byteswap(y);
  return a < b;
}

bool entry_before(const ParentEventMap::Entry& a, const ParentEventMap::Entry& b) { return filed_before(a.id, b.id); }
bool entry_before_id(const ParentEventMap::Entry& entry, const Cid& id) { return filed_before(entry.id, id); }

}  // namespace

ParentEventMap::ParentEventMap(std::vector<Entry> entries) : entries_(std::move(entries)) {
  if (entries_.size() <= kUnsortedEntries) {
    // Keeps the first entry of each CID, in order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const auto first = std::find_if(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(kept),
                                      [&](const Entry& earlier) { return same_cid(earlier.id, entries_[i].id); });
      if (first != entries_.begin() + static_cast<std::ptrdiff_t>(kept)) continue;
      if (kept != i) entries_[kept] = entries_[i];
      ++kept;
    }
    entries_.resize(kept);
    return;
  }
  // Stable: of entries with one CID the first stays.
  std::ranges::stable_sort(entries_, entry_before);
  const auto repeats = std::ranges::unique(entries_, [](const Entry& a, const Entry& b) { return a.id == b.id; });
  entries_.erase(repeats.begin(), repeats.end());
}

void ParentEventMap::add(const Cid& id, ParentEvent event) {
  if (entries_.size() < kUnsortedEntries) {
    if (find(id) == nullptr) entries_.push_back(Entry{id, event});
    return;
  }
  if (entries_.size() == kUnsortedEntries) {
    if (find(id) != nullptr) return;
    std::ranges::sort(entries_, entry_before);  // distinct CIDs: no order among equals to keep
  }
  if (filed_before(entries_.back().id, id)) {
    entries_.push_back(Entry{id, event});
    return;
  }
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), id, entry_before_id);
  if (at->id != id) entries_.insert(at, Entry{id, event});
}

const ParentEvent* ParentEventMap::find(const Cid& id) const {
  if (entries_.size() <= kUnsortedEntries) {
    for (const Entry& entry : entries_) {
      if (same_cid(entry.id, id)) return &entry.event;
    }
    return nullptr;
  }
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), id, entry_before_id);
  return at != entries_.end() && at->id == id ? &at->event : nullptr;
}

void add_parent_event(ParentEventMap& map, const Cid& id, const EventNode& node) {
  map.add(id, ParentEvent{&node, false});
}

ParentEventMap::Entry parent_entry(const IdentifiedEvent& event) {
  return {event.id(), ParentEvent{&event.node(), true}};
}

std::expected<const EventNode*, EventError> single_derivation_source(const EventBody& body,
                                                                     const ParentEventMap& parents) {
  if (body.sources.size() != 1) return invalid(InvalidEvent::single_source);
  return parents.find(*body.sources.begin())->node;
}

std::expected<void, EventError> admit_event(const EventNode& node, const ParentEventMap& parents) {
  const EventBody& body = node.payload;

  // 1. Sources within parents; needs no parent event.
  if (!std::ranges::includes(node.parents, body.sources)) return invalid(InvalidEvent::sources_not_parents);

  // 2. Every named parent supplied and what its CID says, in CID order. The
  // resolved parents are the named entries of `parents` itself: the map
  // outlives this call and nothing changes it.
  for (const Cid& named : node.parents) {
    const ParentEvent* found = parents.find(named);
    if (found == nullptr) return std::unexpected(EventError{EventError::ReferenceAbsent{named}});
    if (found->identified) continue;
    const Cid recomputed = event_cid(*found->node);
    if (recomputed != named) return std::unexpected(EventError{EventError::ReferenceMismatch{named, recomputed}});
  }

  // 3. The deepest derivation source.
  std::uint32_t source_depth = 0;
  for (const Cid& source : body.sources) {
    source_depth = std::max(source_depth, parents.find(source)->node->payload.depth);
  }

  // 4. The rule of the kind.
  std::uint32_t implied = 0;
  bool bounded = true;
  switch (body.kind.tag) {
    case EventKind::Tag::observation:
      if (body.origin == Origin::harness || !body.sources.empty()) return invalid(InvalidEvent::observation_external);
      implied = 0;
      bounded = false;  // observations are depth 0; the bound has nothing to check
      break;
    case EventKind::Tag::intervention:
      if (body.origin != Origin::harness) return invalid(InvalidEvent::generated_by_harness);
      implied = one_deeper(source_depth);
      break;
    case EventKind::Tag::verdict: {
      if (body.origin != Origin::harness) return invalid(InvalidEvent::generated_by_harness);
      auto source = single_derivation_source(body, parents);
      if (!source) return std::unexpected(std::move(source.error()));
      const EventBody& reply = (*source)->payload;
      if (node.parents.size() != 1 || reply.origin != Origin::model || reply.kind.tag != EventKind::Tag::observation) {
        return invalid(InvalidEvent::verdict_parent);
      }
      implied = one_deeper(source_depth);
      break;
    }
    case EventKind::Tag::retrieval:
    case EventKind::Tag::elision: {
      auto source = single_derivation_source(body, parents);
      if (!source) return std::unexpected(std::move(source.error()));
      if (body.origin != (*source)->payload.origin) return invalid(InvalidEvent::origin_preserved);
      implied = source_depth;
      break;
    }
  }

  // 5. The bound comes before the comparison with the declared depth.
  if (bounded && implied > 1) return std::unexpected(EventError{EventError::DepthBound{implied}});
  // 6.
  if (body.depth != implied) return std::unexpected(EventError{EventError::DepthMismatch{body.depth, implied}});
  return {};
}

std::expected<IdentifiedEvent, EventError> event_from_canonical(std::span<const std::uint8_t> bytes,
                                                               const ParentEventMap& parents) {
  auto node = decode_event_node(bytes);
  if (!node) return std::unexpected(event_error_from_codec(std::move(node.error())));
  if (auto admitted = admit_event(*node, parents); !admitted) return std::unexpected(std::move(admitted.error()));
  // The node's writer gives back `bytes` (the typed round trip holds): their
  // CID is the node's.
  return IdentifiedEvent(std::move(*node), profile_cid(kDagCborCodec, bytes));
}

std::expected<VerifiedSelection, EventError> verify_elision_event(const EventNode& event, const RawUnit& unit,
                                                                  const EventNode& source_event,
                                                                  std::span<const std::uint8_t> source) {
  const EventBody& body = event.payload;
  if (body.kind.tag != EventKind::Tag::elision) return invalid(InvalidEvent::not_elision);
  const bool matches = body.kind.unit == unit_cid(unit) && body.root == unit.root &&
                       body.sources.contains(event_cid(source_event)) && source_event.payload.payload == unit.source;
  if (!matches) return invalid(InvalidEvent::elision_mismatch);
  auto verified = verify_unit_against_source(unit, source);
  if (!verified) return std::unexpected(EventError{std::move(verified.error())});
  return *verified;
}

}  // namespace vorn::frame
