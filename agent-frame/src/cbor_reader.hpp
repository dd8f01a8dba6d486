#pragma once
// The strict DAG-CBOR reader. It accepts what DAG-CBOR allows (non-minimal
// heads and unsorted keys included) and refuses everything else with the
// reader's fault.
//
// Nesting is bounded by a budget of 256 units: every value holds one unit
// while it is read and a list or map a second one while its entries are read,
// so the top value is at depth 0 and any value at depth 128 is refused.
// Declared lengths are checked against the input before anything is
// allocated, and what is reserved up front for a list or map never exceeds
// 1 MiB however large its declared count.
//
// While reading, the reader also notes everything the canonical writer would
// write differently (a non-minimal head, a 4-byte float, keys out of order,
// bytes after a link's CID) and any non-finite float, which the writer
// refuses. That tally decides the canonical check without writing the value
// again; the tests hold it to the write-and-compare definition.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/dag_value.hpp"

namespace vorn::frame {

inline constexpr unsigned kNestingBudget = 256;

// What the canonical writer would make of the value read so far.
struct CanonicalTally {
  bool rewrites_identically = true;  // false once anything would be written differently
  bool non_finite_float = false;     // a NaN or an infinity was read: the writer refuses it
  std::uint8_t top_byte = 0;         // first byte of the top-level value
};

// Reads exactly one value: bytes after it fail with TrailingData. When `tally`
// is given it receives the canonical tally of the value.
std::expected<DagValue, DecodeFault> read_dag_value(std::span<const std::uint8_t> input, CanonicalTally* tally = nullptr);

// Reads exactly one value as read_dag_value does, with the same faults, but
// keeps nothing of it: only the canonical tally.
std::expected<CanonicalTally, DecodeFault> scan_dag_value(std::span<const std::uint8_t> input);

}  // namespace vorn::frame
