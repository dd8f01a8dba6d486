#pragma once
// Cutting one bounded slice out of material the session may re-read, and the
// page that shows a receipt of such a slice. The session runs both when it
// re-reads; the journal verifier runs them again for every `retrieval`
// record, on append and on restore, so for the same facts and store they must
// give the same result.
//
// The material is the payload of an admitted event, or the rendered text of
// a journalled packet: "[" E1 "," E2 "," ... En "]", Ei being the bytes unit i
// elides (its source within its span). That text is never built whole: only
// the units that overlap the window are read, each source read whole and
// re-hashed, and its whole length counts as fetched. Budgets are checked
// before each read. Nothing is written.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "agent-harness/src/harness_error.hpp"
#include "agent-harness/src/journal_facts.hpp"
#include "agent-harness/src/retrieval_records.hpp"
#include "platform/json/value.hpp"

namespace vorn::harness {

// One source event read for a slice: the range read within the material it
// contributes, and those bytes.
struct SlicePart {
  frame::Cid source;
  frame::Span span;
  std::string bytes;
};

struct RetrievalSlice {
  std::string payload;           // the window [offset, end) of the material
  std::vector<SlicePart> parts;  // in material order
  std::uint64_t total = 0;       // the whole material's length
  std::uint64_t fetched = 0;     // full lengths of the sources read
};

// The window [offset, min(offset + max_bytes, total)) of the material
// `pointer` names, reading at most `bytes_allowed` source bytes from at most
// `dereferences_allowed` sources. Refusals:
//   Access    "CID absent from authorized session closure"  neither an admitted event nor a journalled packet
//   Proposal  "retrieval offset exceeds material" / "... packet"
//   Budget    "retrieval source bytes or dereferences"  (an event)
//             "retrieval source bytes", "retrieval dereferences", "packet size overflow"  (a packet)
//   Integrity "elision source span absent"  a unit's span outside its source
// and the store's own failures.
std::expected<RetrievalSlice, HarnessError> resolve_retrieval(const JournalFacts& facts, const FrameStore& store,
                                                              const frame::Cid& pointer, std::uint64_t offset,
                                                              std::uint64_t max_bytes, std::uint64_t bytes_allowed,
                                                              std::uint64_t dereferences_allowed);

// The page of a receipt, an object whose members come out in key order:
// "bytes" (numbers), "cid" (the pointer), "complete", "end", "next_offset"
// (end while below total, else null), "offset", "retrieval" (the receipt),
// "text" (the bytes when valid UTF-8, else null), "total_bytes". The bytes are
// read back from the store by the body's payload CID and verified.
std::expected<json::Value, HarnessError> retrieval_page(const FrameStore& store, const frame::Cid& receipt,
                                                        const RetrievalBody& body);

}  // namespace vorn::harness
