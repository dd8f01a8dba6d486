#pragma once
// The strict DAG-CBOR reader. It accepts what DAG-CBOR allows (non-minimal
// heads and unsorted keys included: the canonical check refuses those by
// re-encoding) and refuses everything else with the reader's fault.
//
// Nesting is bounded by a budget of 256 units: every value holds one unit
// while it is read and a list or map a second one while its entries are read,
// so the top value is at depth 0 and any value at depth 128 is refused.
// Declared lengths are checked against the input before anything is
// allocated, and what is reserved up front for a list or map never exceeds
// 1 MiB however large its declared count.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/dag_value.hpp"

namespace vorn::frame {

inline constexpr unsigned kNestingBudget = 256;

class StrictReader {
 public:
  explicit StrictReader(std::span<const std::uint8_t> input) : input_(input) {}

  // Reads the next value.
  std::expected<DagValue, DecodeFault> read_value();

  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ == input_.size(); }

 private:
  class Unit;
  struct Head;
  std::expected<Head, DecodeFault> read_head(std::uint8_t byte);
  std::expected<std::span<const std::uint8_t>, DecodeFault> take(std::uint64_t count);
  std::expected<DagValue, DecodeFault> read_simple(std::uint8_t byte);
  std::expected<DagValue, DecodeFault> read_list(std::uint64_t count);
  std::expected<DagValue, DecodeFault> read_map(std::uint64_t count);
  std::expected<std::string_view, DecodeFault> read_key();
  std::expected<DagValue, DecodeFault> read_link();
  static DecodeFault depth_limit();

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
  unsigned units_ = kNestingBudget;
};

// Reads exactly one value: bytes after it fail with TrailingData.
std::expected<DagValue, DecodeFault> read_dag_value(std::span<const std::uint8_t> input);

}  // namespace vorn::frame
