#pragma once
// What the journal of a run has established so far: the state the session
// and the journal verifier share. The verifier changes it as it admits each
// record (on an append, and again for every record a restore replays), so a
// restored session holds the facts of the session that wrote the journal;
// the session reads it to build requests and replaces the context list when
// it projects messages.
//
// CidSets and std::maps keyed by CID iterate in CID order; the hashed
// lookups are never walked, and the one hashed set that is ever listed gives
// its members sorted when asked; lists keep the order in which their entries
// were added.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/cid_table.hpp"
#include "agent-harness/src/composition_records.hpp"
#include "agent-harness/src/context_records.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_record.hpp"
#include "platform/json/value.hpp"

namespace vorn::harness {

// Each value is its word's position.
enum class ToolSlotState : std::uint8_t { queued, started, returned, failed, not_started, uncertain, host_resolved };
inline constexpr std::array<std::string_view, 7> kToolSlotStateWords = {
    "queued", "started", "returned", "failed", "not_started", "uncertain", "host_resolved"};

// One tool invocation of a batch. Open while `closing` is absent.
struct ToolSlot {
  std::vector<Cid> sources;  // retained tool outputs cited by the return, in attachment order
  Cid invocation;            // the invocation event
  Cid reply;                 // the reply event of the batch
  std::optional<Cid> returned;
  std::optional<Cid> closing;  // the delivery, resolution or recovery event
  json::Value call;            // {"id": text, "function": {"name": text, "arguments": object}}
  std::uint64_t ordinal = 0;   // position in its batch, from 0
  std::optional<ExecutionResult> execution;
  ToolSlotState state = ToolSlotState::queued;

  bool open() const { return !closing.has_value(); }
  friend bool operator==(const ToolSlot&, const ToolSlot&) = default;
};

// Admitted events by CID. Only looked up, never walked in order, so hashed.
using EventIndex = CidTable<frame::EventNode>;
// CIDs that are only asked about, never listed: hashed for the same reason.
using CidLookup = CidHashSet;
// CIDs that come and go, looked up on every step and listed only on demand
// (sorted() gives CID order): hashed, so that neither costs more as the run grows.
using PendingCids = CidHashSet;

struct JournalFacts {
  Cid run_node;       // the run's opening node
  Cid operator_root;  // the root of the latest operator observation; the run's root at first
  EventIndex events;  // admitted events

  CidLookup requests;
  std::optional<Cid> last_request;
  std::optional<std::string> provider_format;  // pinned by the first request of another format than the composition one
  CidLookup projections;
  std::map<Cid, frame::RawUnit> units;

  CidLookup replies;
  std::optional<Cid> current_reply;  // the event of the latest admitted reply
  PendingCids unadjudicated_replies;
  CidLookup answered_replies;
  CidTable<frame::VerdictKind> verdicts;  // by reply; looked up, never walked
  CidTable<ControlOutcome> outcomes;      // by reply; looked up, never walked
  CidLookup dispatched_events;  // the entry events of every projection a recorded reply answered

  std::map<Cid, ToolSlot> tool_slots;
  std::vector<Cid> batch_invocations;
  // Where the latest batch starts in `batch_invocations`. A batch begins
  // only when every slot before it is settled, and a settled slot never
  // opens again, so open slots lie from here on.
  std::size_t latest_batch_start = 0;

  std::vector<Cid> context_events;     // the occurrences in the model's current context
  std::vector<Cid> transcript_events;  // the occurrences restored_messages gives back
  std::optional<Cid> context_head;

  std::optional<Cid> current_packet;
  std::map<Cid, frame::PacketNode> packets;
  std::map<Cid, std::vector<Cid>> packet_events;
  std::map<std::string, std::vector<Cid>, std::less<>> retrieval_receipts;  // page text -> the CIDs it carries

  std::vector<Cid> queued_proposals;
  std::uint64_t queued_count = 0;
  std::optional<Cid> catalog;
  CidSet offered_catalogs;
  std::map<Cid, CidSet> catalog_pages;
  CidSet proposals;
  std::optional<Cid> composition_head;
  std::map<Cid, Decision> decisions;
  std::optional<Cid> accepted_decision;
  std::optional<Pins> semantic_pins;
  std::optional<Cid> pin_revision;

  // A restore must rebuild exactly the facts of the session that wrote the journal.
  friend bool operator==(const JournalFacts&, const JournalFacts&) = default;
};

// The decision that governs the next request: the accepted decision while
// its root, pin revision and context revision are still the run's.
const Decision* accepted_composition_view(const JournalFacts& facts);

// Integrity "tool batch is incomplete; record delivery or
// interrupt_tool_batch before continuation" while any tool slot is open.
// The invocations of the latest tool batch, the only ones that may be open.
std::span<const Cid> latest_batch(const JournalFacts& facts);

std::expected<void, HarnessError> ensure_no_open_tool_batch(const JournalFacts& facts);
// The slot of `invocation`, else Integrity "tool invocation is not admitted".
std::expected<const ToolSlot*, HarnessError> find_tool_slot(const JournalFacts& facts, const Cid& invocation);

}  // namespace vorn::harness
