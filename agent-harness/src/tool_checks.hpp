#pragma once
// The rules of a tool batch that the session checks before it journals a
// step and that the journal verifier checks again when it admits the record
// (on the append and on every replay), so both roads agree on what a slot
// may do next. Each reads the run's facts (and the store where it must read
// a payload) and changes nothing.
//
// The provider format pinned by the run's first request decides the wire
// shape of a tool message:
//   "openai", "anthropic"  {"content": text, "role": "tool", "tool_call_id": id}
//   "ollama"               {"content": text, "role": "tool"}   (no ids)
//   "responses"            {"call_id": id, "output": text, "type": "function_call_output"}
// Any other format, or none, has no tool wire shape. A call's id is its "id"
// member when that is a string, else the empty text.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "platform/json/value.hpp"

namespace vorn::harness {


// How the host classifies what a started call gave back. Only an explicitly
// typed failure is recorded as failed; the returned bytes never decide it.
struct ToolReturnInput {
  ToolReturnKind kind = ToolReturnKind::observed;
  std::optional<ExecutionResult> execution;  // the native result, when the host ran the call itself
  std::vector<Cid> sources;                  // retained tool outputs (observed and failed only)

  // failed for a failed or timed-out run, else observed.
  static ToolReturnInput native(ExecutionResult result, std::vector<Cid> sources);
  static ToolReturnInput observed(std::vector<Cid> sources) { return {ToolReturnKind::observed, {}, std::move(sources)}; }
  static ToolReturnInput failed(std::vector<Cid> sources) { return {ToolReturnKind::failed, {}, std::move(sources)}; }
  static ToolReturnInput retrieval() { return {ToolReturnKind::retrieval, {}, {}}; }
  static ToolReturnInput host() { return {ToolReturnKind::host, {}, {}}; }
};

// The return kind a native execution result is recorded with.
ToolReturnKind return_kind_of(ExecutionResult result);

// Calls (normalized, in call order) against the assistant envelope that ends
// the batch's messages, under the pinned format.
std::expected<void, HarnessError> check_tool_batch_shape(const JournalFacts& facts, std::span<const json::Value> calls,
                                                         std::span<const json::Value> messages);

// Who produced a return and what it derives from: a tool (parents the
// invocation and the retained sources) or the harness (a host substitute, or
// a re_read page whose parents are the invocation and the page's events).
struct ReturnProvenance {
  frame::Origin origin = frame::Origin::tool;
  CidSet parents;
};
std::expected<ReturnProvenance, HarnessError> check_tool_return_sources(const JournalFacts& facts,
                                                                        const ToolSlot& slot, std::string_view bytes,
                                                                        std::span<const Cid> sources,
                                                                        ToolReturnKind kind);

// Each source distinct, admitted, and a tool's own output recorded after
// this batch's reply.
std::expected<void, HarnessError> check_retained_sources(const EventIndex& events, const ToolSlot& slot,
                                                         std::span<const Cid> sources);
// Sources may still be attached to an undelivered return from a tool, once each.
std::expected<void, HarnessError> check_tool_source_attachment(const EventIndex& events, const ToolSlot& slot,
                                                               std::span<const Cid> sources);

// A slot settles once, after every slot queued before it, with a tool
// message of this call in the pinned format.
std::expected<void, HarnessError> check_delivery_order(const JournalFacts& facts, const ToolSlot& slot,
                                                       const json::Value& message);

// What the delivery event of a message must be. The return's exact bytes
// from a tool are the tool's observation again; anything else presented from
// a tool's return is the harness's rendering of it, derived from the return;
// material the harness generated can only be shown as it is.
struct DeliveryShape {
  frame::Origin origin = frame::Origin::harness;
  frame::EventKind kind;
  std::uint32_t depth = 1;
  CidSet sources;
};
std::expected<DeliveryShape, HarnessError> check_tool_delivery(const JournalFacts& facts, const FrameStore& store,
                                                               const ToolSlot& slot, const json::Value& message);

// The links of a slot's recovery notice: parents the invocation, the return
// and the retained sources; derived from the return when a tool produced it.
struct ClosingLinks {
  CidSet parents;
  CidSet sources;
};
ClosingLinks closing_links(const EventIndex& events, const ToolSlot& slot);

// The tool message that closes an open slot without its tool's result,
// telling the model what the harness knows of the call.
std::expected<json::Value, HarnessError> tool_recovery_notice(const JournalFacts& facts, const ToolSlot& slot,
                                                              std::string_view reason);

}  // namespace vorn::harness
