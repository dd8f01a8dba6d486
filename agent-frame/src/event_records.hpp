#pragma once
// The records of the event frame: spans, unit derivations, roots, event bodies
// and the node envelope that carries a payload with its causal parents.
//
// An event is a node whose payload is an EventBody; its CID is that of the
// node's canonical bytes, so the same body under other parents is another
// event. A unit is a selection of bytes of some source material: its identity
// is its Derivation (five fields), while RawUnit adds `depth` and `life`, which
// travel with the unit but do not name it. Canonical and JSON forms live in
// event_cbor.hpp and event_json.hpp, declared once in event_records.cpp; the rules that mint, verify and admit
// them in unit_rules.hpp and event_rules.hpp.

#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "agent-frame/src/cid.hpp"

namespace vorn::frame {

// A set of CIDs: iterated, written and compared in CID order, each CID once.
using CidSet = std::set<Cid>;

// Half-open byte range [start, end). The record does not require start < end;
// unit admission does.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Enumerations of words. Each value is its word's position in the word table,
// which is also the declaration order used by messages.
enum class DerivationOp : std::uint8_t { concise, elide, generate };
enum class UnitLife : std::uint8_t { live, superseded, withdrawn };
enum class RootKind : std::uint8_t { operator_prompt, user_action, harness_event };
enum class Origin : std::uint8_t { operator_, model, tool, historical, harness };
enum class VerdictKind : std::uint8_t { answer, narration, question };

inline constexpr std::array<std::string_view, 3> kDerivationOpWords = {"concise", "elide", "generate"};
inline constexpr std::array<std::string_view, 3> kUnitLifeWords = {"live", "superseded", "withdrawn"};
inline constexpr std::array<std::string_view, 3> kRootKindWords = {"operator_prompt", "user_action", "harness_event"};
inline constexpr std::array<std::string_view, 5> kOriginWords = {"operator", "model", "tool", "historical", "harness"};
inline constexpr std::array<std::string_view, 3> kVerdictKindWords = {"answer", "narration", "question"};


// The identity of a unit.
struct Derivation {
  DerivationOp op = DerivationOp::elide;
  Cid source;   // raw profile: the whole source material
  Span span;    // the selected range of the source
  Cid elided;   // raw profile: the selected bytes source[start..end]
  Cid root;     // dag-cbor profile: the root event the unit is sealed under
  friend bool operator==(const Derivation&, const Derivation&) = default;
};

// A unit as minted and carried: its Derivation's fields, then depth and life.
struct RawUnit {
  DerivationOp op = DerivationOp::elide;
  Cid source;
  Span span;
  Cid elided;
  Cid root;
  std::uint32_t depth = 0;
  UnitLife life = UnitLife::live;

  Derivation derivation() const { return {op, source, span, elided, root}; }
  friend bool operator==(const RawUnit&, const RawUnit&) = default;
};

// The root of a run's event graph, addressed by its material.
struct RootEvent {
  RootKind kind = RootKind::operator_prompt;
  Cid content;  // raw profile
  std::uint64_t seq = 0;
  friend bool operator==(const RootEvent&, const RootEvent&) = default;
};

// What an event is: five variants ("observation", "intervention", "verdict",
// "retrieval", "elision"), two of which carry data.
struct EventKind {
  enum class Tag : std::uint8_t { observation, intervention, verdict, retrieval, elision };
  Tag tag = Tag::observation;
  VerdictKind verdict = VerdictKind::answer;  // meaningful for verdict only
  Cid unit;                                   // meaningful for elision only: the unit CID

  static EventKind observation() { return {Tag::observation}; }
  static EventKind intervention() { return {Tag::intervention}; }
  static EventKind retrieval() { return {Tag::retrieval}; }
  static EventKind of_verdict(VerdictKind v) { return {Tag::verdict, v}; }
  static EventKind of_elision(const Cid& unit) { return {Tag::elision, VerdictKind::answer, unit}; }

  // Equal when the variants and the data of that variant are equal.
  friend bool operator==(const EventKind& a, const EventKind& b) {
    if (a.tag != b.tag) return false;
    if (a.tag == Tag::verdict) return a.verdict == b.verdict;
    if (a.tag == Tag::elision) return a.unit == b.unit;
    return true;
  }
};

// One event.
struct EventBody {
  Cid root;  // dag-cbor profile
  Origin origin = Origin::operator_;
  EventKind kind;
  Cid payload;  // raw profile
  std::uint64_t seq = 0;
  CidSet sources;  // dag-cbor profile: the events it was derived from
  std::uint32_t depth = 0;
  friend bool operator==(const EventBody&, const EventBody&) = default;
};

// The stored envelope of an event: its body and its causal parents.
struct EventNode {
  EventBody payload;
  CidSet parents;  // dag-cbor profile
  friend bool operator==(const EventNode&, const EventNode&) = default;
};

// The payload of a packet node: units in the order given, repeats kept.
struct Packet {
  std::vector<Cid> units;
  friend bool operator==(const Packet&, const Packet&) = default;
};

struct PacketNode {
  Packet payload;
  CidSet parents;
  friend bool operator==(const PacketNode&, const PacketNode&) = default;
};

}  // namespace vorn::frame
