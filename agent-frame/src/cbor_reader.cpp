/*
 * Runs the strict cursor to the end of the input and returns its tally, or passes on its fault
 * unchanged.
 */
#include "agent-frame/src/cbor_reader.hpp"

#include <utility>

namespace vorn::frame {

std::expected<CanonicalTally, DecodeFault> scan_dag_value(std::span<const std::uint8_t> input) {
  CborCursor cursor(input);
  if (auto read = cursor.finish(); !read) return std::unexpected(std::move(read.error()));
  return cursor.tally();
}

}  // namespace vorn::frame
