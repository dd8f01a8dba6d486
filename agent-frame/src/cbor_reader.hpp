#pragma once
// The scan of DAG-CBOR: reads one value by the strict reader's rules (see
// cbor_cursor.hpp) and keeps nothing of it but the canonical tally.

#include <cstdint>
#include <expected>
#include <span>

#include "agent-frame/src/cbor_cursor.hpp"
#include "agent-frame/src/codec_error.hpp"

namespace vorn::frame {

// Reads exactly one value, with the strict reader's faults (bytes after it
// fail with TrailingData), and gives its canonical tally.
std::expected<CanonicalTally, DecodeFault> scan_dag_value(std::span<const std::uint8_t> input);

}  // namespace vorn::frame
