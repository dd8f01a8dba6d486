#pragma once
// A quick pass over record bytes that recognises canonical DAG-CBOR the
// strict reader accepts, for the canonical check of every record read.
//
// It answers yes only for bytes the strict reader reads whole without a fault
// and the canonical writer would write back identically: shortest heads,
// definite lengths, valid UTF-8 texts, text keys in strictly ascending
// DAG-CBOR order, links that are tag 42 over a zero byte and a CID with
// nothing after its digest, finite 8-byte floats, false, true and null, and
// nothing after the top value. Anything else, and any nesting near the
// reader's limit, gets "not sure": the caller then reads the bytes with the
// strict reader, whose fault or verdict is the answer. So the pass never
// decides a failure, and which failure wins stays the reader's.
//
// The first byte of every head selects its step from a table of 256 entries.
// Memory: a fixed stack of the open containers.

#include <cstdint>
#include <span>

namespace vorn::frame {

bool is_plainly_canonical(std::span<const std::uint8_t> bytes);

}  // namespace vorn::frame
