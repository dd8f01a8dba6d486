#pragma once
// The generic reading of DAG-CBOR: one value into a DagValue, or a scan that
// keeps nothing, both by the strict reader's rules (see cbor_cursor.hpp).
// Declared lengths are checked against the input before anything is
// allocated, and what is reserved up front for a list or map never exceeds
// 1 MiB however large its declared count.

#include <cstdint>
#include <expected>
#include <span>

#include "agent-frame/src/cbor_cursor.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/dag_value.hpp"

namespace vorn::frame {

// Reads exactly one value: bytes after it fail with TrailingData. When `tally`
// is given it receives the canonical tally of the value.
std::expected<DagValue, DecodeFault> read_dag_value(std::span<const std::uint8_t> input, CanonicalTally* tally = nullptr);

// Reads the next value of `cursor` into a DagValue.
std::expected<DagValue, DecodeFault> read_dag_value(CborCursor& cursor);

// Reads exactly one value as read_dag_value does, with the same faults, but
// keeps nothing of it: only the canonical tally.
std::expected<CanonicalTally, DecodeFault> scan_dag_value(std::span<const std::uint8_t> input);

}  // namespace vorn::frame
