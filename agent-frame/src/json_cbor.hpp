#pragma once
// JSON values inside canonical records: their DAG-CBOR form, and their reading
// back straight from the bytes.

#include <cstdint>
#include <expected>
#include <vector>

#include "agent-frame/src/cbor_cursor.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "platform/json/value.hpp"

namespace vorn::frame {

// Appends the DAG-CBOR form of a JSON value: the canonical writer's heads,
// floats in the 8-byte form, object members in DAG-CBOR key order (so "b"
// comes before "aa", unlike in JSON text). A non-finite float, which a JSON
// value never holds, would fail with the float message; on failure nothing is
// left appended.
std::expected<void, EncodeFault> cbor_write_json_value(const json::Value& value, std::vector<std::uint8_t>& out);

// Reads the cursor's next value as a JSON value: null, booleans, integers
// (kept integers), floats (kept floats, a 4-byte one widened), text, lists and
// maps. What JSON cannot hold is refused: a byte string or a link with
// Msg("invalid type: byte array, expected any valid JSON value") and
// Msg("invalid type: newtype struct, expected any valid JSON value"), an
// integer below -2^63 with CastOverflow.
std::expected<json::Value, DecodeFault> read_json_value(CborCursor& cursor);

}  // namespace vorn::frame
