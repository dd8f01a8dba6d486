#pragma once
// JSON values inside canonical records: their DAG-CBOR form, and their reading
// back from a value read out of canonical bytes.

#include <cstdint>
#include <expected>
#include <vector>

#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/dag_value.hpp"
#include "platform/json/value.hpp"

namespace vorn::frame {

// Appends the DAG-CBOR form of a JSON value: the canonical writer's heads,
// floats in the 8-byte form, object members in DAG-CBOR key order (so "b"
// comes before "aa", unlike in JSON text). A non-finite float, which a JSON
// value never holds, would fail with the float message; on failure nothing is
// left appended.
std::expected<void, EncodeFault> cbor_write_json_value(const json::Value& value, std::vector<std::uint8_t>& out);

// Reads a JSON value back: null, booleans, integers (kept integers), floats
// (kept floats; a non-finite one becomes null), text, lists and maps. What
// JSON cannot hold is refused: a byte string or a link (as serde-style type
// mismatches), an integer below the signed 64-bit range (CastOverflow).
std::expected<json::Value, DecodeFault> json_value_from_dag(const DagValue& value);

}  // namespace vorn::frame
