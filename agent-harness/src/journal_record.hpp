#pragma once
// The journal of a run: a chain of nodes, each carrying one JournalRecord (one
// of 25 kinds) and the CID of the node before it. A record names by CID the
// events and records that one step of the run produced.
//
// Canonical form of a record: a map of one entry from the kind's word to a map
// of the kind's fields, every field always present, its entries in DAG-CBOR
// key order:
//
//   kind                   fields (declaration order)          entries in the bytes
//   composition_queued     queued                              queued
//   composition_page       page                                page
//   composition_catalog    catalog                             catalog
//   composition_proposed   event                               event
//   composition            decision                            decision
//   semantic_pins          pins (Pins, inline)                 pins
//   run                    schema (u32), config, root          root, config, schema
//   observation            event                               event
//   tool_output            event, name                         name, event
//   tool_batch             reply, invocations, entries         reply, entries, invocations
//   tool_call              invocation, change                  change, invocation
//   reply                  event, request                      event, request
//   model_message          event, reply                        event, reply
//   verdict                event, reply, verdict               event, reply, verdict
//   failure                event, reply                        event, reply
//   intervention           event                               event
//   request_intervention   request, event                      event, request
//   unit                   unit                                unit
//   packet                 packet, events                      events, packet
//   projection             projection                          projection
//   request                request                             request
//   resume                 starting, authority                 starting, authority
//   transcript             entries                             entries
//   outcome                event, reply, control               event, reply, control
//   retrieval              receipt                             receipt
//
// Links are of the dag-cbor profile; link lists keep their order and repeats.
// A node is {"parents": links in CID order, "payload": record}: no parent for
// the `run` node, one (the previous head) for every other.
//
// Reading refuses what a record does not declare: an unknown kind word, an
// unknown, repeated or missing field, an unknown word, a link of another
// profile (the texts of dag_record.hpp and dag_union.hpp). A value of the wrong
// type fails with Mismatch { expect_major, byte }, a payload or word that is
// neither a text nor a map of one entry with TypeMismatch { name: "enum" }.
// The node skips keys other than its two; the typed round trip then refuses it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/context_records.hpp"
#include "agent-harness/src/session_config.hpp"

namespace vorn::harness {

using frame::Cid;
using frame::CidSet;

// ---------------------------------------------------------------- words

// Each value is its word's position in the word table.
enum class ControlOutcome : std::uint8_t {
  continue_, tool_dispatch, await_operator, deliver, incomplete, cancelled, failed
};
enum class ToolReturnKind : std::uint8_t { observed, failed, retrieval, host };
enum class ExecutionResult : std::uint8_t { passed, failed, denied, timed_out, unavailable };

inline constexpr std::array<std::string_view, 7> kControlOutcomeWords = {
    "continue", "tool_dispatch", "await_operator", "deliver", "incomplete", "cancelled", "failed"};
inline constexpr std::array<std::string_view, 4> kToolReturnKindWords = {"observed", "failed", "retrieval", "host"};
inline constexpr std::array<std::string_view, 5> kExecutionResultWords = {"passed", "failed", "denied", "timed_out",
                                                                          "unavailable"};

// ---------------------------------------------------------------- tool slot changes

// What happened to one tool call's slot. `started` is the bare word; every
// other change is a map of one entry from its word to its fields.
struct ToolStarted {
  friend bool operator==(const ToolStarted&, const ToolStarted&) = default;
};
struct ToolReturned {
  Cid event;                 // holds the returned bytes
  std::vector<Cid> sources;  // retained external sources (observed and failed returns only)
  ToolReturnKind kind = ToolReturnKind::observed;
  std::optional<ExecutionResult> execution;  // left out of the map when absent
  friend bool operator==(const ToolReturned&, const ToolReturned&) = default;
};
struct ToolSources {
  std::vector<Cid> sources;
  friend bool operator==(const ToolSources&, const ToolSources&) = default;
};
struct ToolDelivered {
  Cid event;  // holds the provider envelope
  friend bool operator==(const ToolDelivered&, const ToolDelivered&) = default;
};
struct ToolResolved {
  Cid event;  // holds the host's substitute message
  friend bool operator==(const ToolResolved&, const ToolResolved&) = default;
};
struct ToolClosed {
  Cid event;  // the recovery notice
  std::string reason;
  friend bool operator==(const ToolClosed&, const ToolClosed&) = default;
};
// Words: started, returned, sources, delivered, resolved, closed.
using ToolSlotChange = std::variant<ToolStarted, ToolReturned, ToolSources, ToolDelivered, ToolResolved, ToolClosed>;

// ---------------------------------------------------------------- the 25 kinds

namespace journal {
struct CompositionQueued {
  Cid queued;
  friend bool operator==(const CompositionQueued&, const CompositionQueued&) = default;
};
struct CompositionPage {
  Cid page;
  friend bool operator==(const CompositionPage&, const CompositionPage&) = default;
};
struct CompositionCatalog {
  Cid catalog;
  friend bool operator==(const CompositionCatalog&, const CompositionCatalog&) = default;
};
struct CompositionProposed {
  Cid event;
  friend bool operator==(const CompositionProposed&, const CompositionProposed&) = default;
};
struct Composition {
  Cid decision;
  friend bool operator==(const Composition&, const Composition&) = default;
};
struct SemanticPins {
  Pins pins;
  friend bool operator==(const SemanticPins&, const SemanticPins&) = default;
};
struct Run {
  std::uint32_t schema = 2;
  SessionConfig config;
  Cid root;
  friend bool operator==(const Run&, const Run&) = default;
};
struct Observation {
  Cid event;
  friend bool operator==(const Observation&, const Observation&) = default;
};
struct ToolOutput {
  Cid event;
  std::string name;
  friend bool operator==(const ToolOutput&, const ToolOutput&) = default;
};
struct ToolBatch {
  Cid reply;
  std::vector<Cid> invocations;
  std::vector<Cid> entries;
  friend bool operator==(const ToolBatch&, const ToolBatch&) = default;
};
struct ToolCall {
  Cid invocation;
  ToolSlotChange change;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
struct Reply {
  Cid event;
  Cid request;
  friend bool operator==(const Reply&, const Reply&) = default;
};
struct ModelMessage {
  Cid event;
  Cid reply;
  friend bool operator==(const ModelMessage&, const ModelMessage&) = default;
};
struct Verdict {
  Cid event;
  Cid reply;
  frame::VerdictKind verdict = frame::VerdictKind::answer;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};
struct Failure {
  Cid event;
  Cid reply;
  friend bool operator==(const Failure&, const Failure&) = default;
};
struct Intervention {
  Cid event;
  friend bool operator==(const Intervention&, const Intervention&) = default;
};
struct RequestIntervention {
  Cid request;
  Cid event;
  friend bool operator==(const RequestIntervention&, const RequestIntervention&) = default;
};
struct Unit {
  Cid unit;
  friend bool operator==(const Unit&, const Unit&) = default;
};
struct Packet {
  Cid packet;
  std::vector<Cid> events;
  friend bool operator==(const Packet&, const Packet&) = default;
};
struct Projection {
  Cid projection;
  friend bool operator==(const Projection&, const Projection&) = default;
};
struct Request {
  Cid request;
  friend bool operator==(const Request&, const Request&) = default;
};
struct Resume {
  Cid starting;
  std::string authority;
  friend bool operator==(const Resume&, const Resume&) = default;
};
struct Transcript {
  std::vector<Cid> entries;
  friend bool operator==(const Transcript&, const Transcript&) = default;
};
struct Outcome {
  Cid event;
  Cid reply;
  ControlOutcome control = ControlOutcome::continue_;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
struct Retrieval {
  Cid receipt;
  friend bool operator==(const Retrieval&, const Retrieval&) = default;
};
}  // namespace journal

// One journal record; the alternative's index is the kind's.
using JournalRecord = std::variant<
    journal::CompositionQueued, journal::CompositionPage, journal::CompositionCatalog, journal::CompositionProposed,
    journal::Composition, journal::SemanticPins, journal::Run, journal::Observation, journal::ToolOutput,
    journal::ToolBatch, journal::ToolCall, journal::Reply, journal::ModelMessage, journal::Verdict, journal::Failure,
    journal::Intervention, journal::RequestIntervention, journal::Unit, journal::Packet, journal::Projection,
    journal::Request, journal::Resume, journal::Transcript, journal::Outcome, journal::Retrieval>;

inline constexpr std::array<std::string_view, 25> kJournalKindWords = {
    "composition_queued", "composition_page", "composition_catalog", "composition_proposed", "composition",
    "semantic_pins", "run", "observation", "tool_output", "tool_batch", "tool_call", "reply", "model_message",
    "verdict", "failure", "intervention", "request_intervention", "unit", "packet", "projection", "request",
    "resume", "transcript", "outcome", "retrieval"};

struct JournalNode {
  JournalRecord payload;
  CidSet parents;  // none for the `run` node, the previous head for every other
  friend bool operator==(const JournalNode&, const JournalNode&) = default;
};

// ---------------------------------------------------------------- codecs

// The node's canonical bytes, which its CID names.
std::vector<std::uint8_t> encode_journal_node(const JournalNode& node);
// A node from stored bytes: the canonical check, the typed read and the typed
// round trip (the node's writer must give back exactly the bytes).
std::expected<JournalNode, frame::CodecError> decode_journal_node(std::span<const std::uint8_t> bytes);

}  // namespace vorn::harness
