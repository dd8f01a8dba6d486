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
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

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

// The parent events a caller supplied, by event CID; each entry points at the
// caller's node, which must outlive the map (admission reads parents, it never
// keeps them, so a copy per parent would only cost). The same event supplied
// twice is one entry.
using ParentEventMap = std::map<Cid, const EventNode*>;

ParentEventMap collect_parent_events(std::span<const EventNode* const> events);
// Adds one parent event whose CID its holder computed from the node before;
// admission recomputes the CID of every parent a node names, so a wrong `id`
// is caught there (ReferenceMismatch).
void add_parent_event(ParentEventMap& map, const Cid& id, const EventNode& node);
// The map only points at the node: a temporary would be gone before admission.
void add_parent_event(ParentEventMap& map, const Cid& id, EventNode&& node) = delete;

// Runs the rules in their order; the first broken one is the error. Neither the
// node nor the map is changed.
std::expected<void, EventError> admit_event(const EventNode& node, const ParentEventMap& parents);

// The canonical check, the typed decode (with the CID profiles and the typed
// round trip, so one event has one byte form), then admission. Codec failures
// come back as the Codec variant.
std::expected<EventNode, EventError> event_from_canonical(std::span<const std::uint8_t> bytes,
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
