#pragma once
// Admission of events against their parents. An event is admitted only when
// its derivation sources are among its parents, every parent it names was
// supplied and is what its CID says, its kind obeys the rules for its origin
// and sources, and the depth it declares is the depth its derivation implies:
// observations are depth 0, interventions and verdicts one deeper than their
// deepest source, retrievals and elisions keep their source's depth, and
// nothing is deeper than 1.
//
// Every caller that admits events (the frame's Python constructors, the
// session, the verifier) applies admit_event, so the rules and their order
// live here once.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-frame/src/unit_rules.hpp"

namespace vorn::frame {

// The fixed reasons of an invalid event.
enum class InvalidEvent : std::uint8_t {
  sources_not_parents,    // "derivation sources must also be causal parents"
  observation_external,   // "observations must be external and have no derivation sources"
  generated_by_harness,   // "generated interventions and verdicts must have harness origin"
  verdict_parent,         // "a verdict must name exactly one model reply observation as its parent"
  origin_preserved,       // "retrieval and elision must preserve source origin"
  single_source,          // "operation requires exactly one derivation source"
  not_elision,            // "event is not an elision"
  elision_mismatch,       // "elision unit, source, or root does not match the event"
};
std::string_view invalid_event_text(InvalidEvent reason);

struct EventError {
  struct ReferenceAbsent {
    Cid named;
  };
  struct ReferenceMismatch {
    Cid named;
    Cid recomputed;
  };
  struct Invalid {
    InvalidEvent reason;
  };
  struct DepthMismatch {
    std::uint32_t declared;
    std::uint32_t implied;
  };
  struct DepthBound {
    std::uint32_t implied;
  };
  // In the order of the variants: Verify, ReferenceAbsent, ReferenceMismatch,
  // Invalid, DepthMismatch, DepthBound, Codec.
  std::variant<UnitVerifyError, ReferenceAbsent, ReferenceMismatch, Invalid, DepthMismatch, DepthBound, CodecError>
      detail;

  static EventError invalid(InvalidEvent reason) { return {Invalid{reason}}; }
};

// The message; a wrapped UnitVerifyError or CodecError shows its own text.
std::string display(const EventError& error);
EventError event_error_from_codec(CodecError error);

// One supplied parent event; the map only points at the caller's node, which
// must outlive it (admission reads parents, it never keeps them, so a copy
// per parent would only cost).
struct ParentEvent {
  const EventNode* node;
  // The CID the event is filed under was computed from this very node (an
  // IdentifiedEvent): admission need not compute it again.
  bool identified;
};

// The parent events a caller supplied, by event CID, each CID once (the event
// supplied first under it), in no order to rely on. A flat list: events name
// a handful of parents, and a lookup then costs a few one-word comparisons
// and no allocation (event_rules.cpp has how larger maps are kept).
class ParentEventMap {
 public:
  struct Entry {
    Cid id;
    ParentEvent event;
  };

  ParentEventMap() = default;
  // Files all of `entries` at once; of entries with one CID the first stays.
  explicit ParentEventMap(std::vector<Entry> entries);

  // Files `event` under `id` unless an event is filed there already.
  void add(const Cid& id, ParentEvent event);
  // The event filed under `id`, or nullptr.
  const ParentEvent* find(const Cid& id) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// An event with its CID, computed once from the event itself, or taken from
// the canonical bytes the event was decoded from (whose typed round trip gave
// back those very bytes). Neither changes afterwards, so the CID can be
// trusted wherever the event goes: naming it as a parent costs no second
// encoding and hash.
class IdentifiedEvent {
 public:
  explicit IdentifiedEvent(EventNode node);

  const EventNode& node() const { return node_; }
  const Cid& id() const { return id_; }

 private:
  IdentifiedEvent(EventNode node, const Cid& id) : node_(std::move(node)), id_(id) {}
  friend std::expected<IdentifiedEvent, EventError> event_from_canonical(std::span<const std::uint8_t> bytes,
                                                                         const ParentEventMap& parents);

  EventNode node_;
  Cid id_;
};

// Adds one parent event under a CID its holder computed before; admission
// computes the CID of every such parent a node names again, so a wrong `id`
// is caught there (ReferenceMismatch).
void add_parent_event(ParentEventMap& map, const Cid& id, const EventNode& node);
// The map only points at the node: a temporary would be gone before admission.
void add_parent_event(ParentEventMap& map, const Cid& id, EventNode&& node) = delete;
// The entry of an event whose CID is known to be its own, for filing many at
// once.
ParentEventMap::Entry parent_entry(const IdentifiedEvent& event);
ParentEventMap::Entry parent_entry(IdentifiedEvent&& event) = delete;

// Runs the rules in their order; the first broken one is the error. Neither the
// node nor the map is changed.
std::expected<void, EventError> admit_event(const EventNode& node, const ParentEventMap& parents);

// The canonical check, the typed decode (with the CID profiles and the typed
// round trip, so one event has one byte form), then admission. Codec failures
// come back as the Codec variant. The event's CID is that of `bytes`.
std::expected<IdentifiedEvent, EventError> event_from_canonical(std::span<const std::uint8_t> bytes,
                                                               const ParentEventMap& parents);

// The parent that is the body's only derivation source. Precondition: every
// source is a key of `parents` (admission establishes it).
std::expected<const EventNode*, EventError> single_derivation_source(const EventBody& body,
                                                                     const ParentEventMap& parents);

// Checks an admitted elision event against the unit it names, the event it was
// derived from and that event's payload bytes.
std::expected<VerifiedSelection, EventError> verify_elision_event(const EventNode& event, const RawUnit& unit,
                                                                  const EventNode& source_event,
                                                                  std::span<const std::uint8_t> source);

}  // namespace vorn::frame
