#pragma once
// The messages that projection entries and journalled events carry, and the
// request body a projection renders to. Each reads the store (through the
// memo when one is given) and nothing else; a message is parsed JSON, and a
// parse failure is Integrity with the reader's text.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent-harness/src/context_records.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "platform/json/value.hpp"

namespace vorn::harness {

struct RecordMemo;

// The compact JSON text of a value, objects in key byte order.
std::string compact_json(const json::Value& value);

// The checked messages of projection entries: each entry's source read and
// verified, its span (start <= end <= length, else Integrity "selected span
// is absent") parsed as one JSON value whose role must be the entry's
// (Integrity "recorded role differs from selected material").
std::expected<std::vector<json::Value>, HarnessError> check_selected_roles(const FrameStore& store,
                                                                           std::span<const Entry> entries,
                                                                           RecordMemo* memo = nullptr);
// The messages of entries, each its whole source parsed.
std::expected<std::vector<json::Value>, HarnessError> load_projection_entries(const FrameStore& store,
                                                                              std::span<const Entry> entries);
// The messages of events, each its payload parsed: Integrity `absent` for an
// event outside `events`.
std::expected<std::vector<json::Value>, HarnessError> load_event_messages(std::span<const Cid> occurrences,
                                                                          const EventIndex& events,
                                                                          const FrameStore& store,
                                                                          std::string_view absent);
// The same, absent events being Integrity "batch transcript event is absent".
std::expected<std::vector<json::Value>, HarnessError> load_batch_transcript(
    std::span<const Cid> occurrences, const EventIndex& events, const FrameStore& store);

// The request body bytes of a stored projection: the template with the
// entries' messages, in the dialect of its renderer, under its field, written
// compactly with object members in key byte order. A schema, renderer or
// field this engine does not render fails (Integrity "unsupported projection
// renderer or schema") before any store read. The bytes are hashed into the
// request's commitment, so they must never change for a given projection.
// Sources are read through `memo` when one is given.
std::expected<std::string, HarnessError> render_projection(const Projection& projection, const FrameStore& store,
                                                           RecordMemo* memo = nullptr);

}  // namespace vorn::harness
