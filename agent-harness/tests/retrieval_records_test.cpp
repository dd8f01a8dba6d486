/*
 * Tests the retrieval receipt record: its parent set, its exact dag-cbor bytes, its round trip
 * through a store, and the refusal messages of its typed reader. The expected bytes are built from
 * the fixtures' hex helpers. The reader refusals come from hand-built canonical nodes, stored
 * directly, that each break one rule.
 */
#include "agent-harness/src/retrieval_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/tests/journal_fixtures.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::harness {
namespace {

using namespace vorn::harness::testing;
using frame::Cid;
using vorn::testing::from_hex;
using vorn::testing::to_hex;

// Pointer record_cid(1), span {4, 7}, total 2^32, a raw payload, and one part whose source is the
// pointer and whose event is record_cid(3). Because 2^32 does not fit in four bytes, total takes
// the 8-byte CBOR head 1b.
RetrievalBody body() {
  return {record_cid(1), {4, 7}, std::uint64_t{1} << 32, raw_cid(2), {{record_cid(1), {4, 7}, record_cid(3)}}};
}

TEST(RetrievalRecords, TheReceiptNodeAndItsBytes) {
  const RetrievalBody b = body();
  const RetrievalNode node{b, retrieval_node_parents(b)};
  // The parents are the pointer plus each part's event; the part's source equals the pointer, so
  // the set holds two CIDs.
  EXPECT_EQ(node.parents, (frame::CidSet{record_cid(1), record_cid(3)})) << "the pointer and the part events";
  const std::string span = "a2 63656e64 07 657374617274 04";
  // Keys follow dag-cbor order, shorter first and then bytewise: span, parts, total, payload,
  // pointer in the body, and span, event, source in the part.
  const std::string payload =
      "a5" + text_hex("span") + span + text_hex("parts") + "81" + "a3" + text_hex("span") + span + text_hex("event") +
      link_hex(record_cid(3)) + text_hex("source") + link_hex(record_cid(1)) + text_hex("total") +
      "1b 0000000100000000" + text_hex("payload") + link_hex(raw_cid(2)) + text_hex("pointer") + link_hex(record_cid(1));
  // Parents encode as an ascending array, so the first one is whichever CID sorts lower, not the
  // pointer.
  const Cid low = std::min(record_cid(1), record_cid(3));
  const Cid high = std::max(record_cid(1), record_cid(3));
  EXPECT_EQ(to_hex(encode_retrieval_node(node)),
            hex("a2" + text_hex("parents") + "82" + link_hex(low) + link_hex(high) + text_hex("payload") + payload));

  // Separator bytes of a packet belong to no part: the pointer alone is a parent.
  RetrievalBody separators = b;
  separators.parts.clear();
  EXPECT_EQ(retrieval_node_parents(separators), frame::CidSet{record_cid(1)});
  // The parts field is still written, as an empty array.
  EXPECT_NE(to_hex(encode_retrieval_node({separators, retrieval_node_parents(separators)})).find(
                hex(text_hex("parts") + "80")),
            std::string::npos);

  FrameStore store = open_store_memory(1 << 20).value();
  const auto cid = put_retrieval_record(store, b);
  ASSERT_TRUE(cid) << cid.error().display();
  // The stored CID is the dag-cbor profile CID of the encoding, and loading it gives back the
  // whole node, parents included.
  EXPECT_EQ(*cid, frame::profile_cid(frame::kDagCborCodec, encode_retrieval_node(node)));
  EXPECT_EQ(load_retrieval_body(store, *cid), node);
}

TEST(RetrievalRecords, RefusalsOfTheReader) {
  FrameStore store = open_store_memory(1 << 20).value();
  const std::string span = sorted_map_hex({{"start", "04"}, {"end", "07"}});
  const Entries part = {{"source", link_hex(record_cid(1))}, {"span", span}, {"event", link_hex(record_cid(3))}};
  // A valid body with a one-byte total; each case below changes a single entry of it or of the
  // node.
  const Entries body_fields = {{"pointer", link_hex(record_cid(1))}, {"span", span}, {"total", "0a"},
                               {"payload", link_hex(raw_cid(2))}, {"parts", "81" + sorted_map_hex(part)}};
  const Cid low = std::min(record_cid(1), record_cid(3));
  const Cid high = std::max(record_cid(1), record_cid(3));
  // Stores a hand-built node, with the given parent list and extra node keys, through
  // put_canonical_record, so the faults reach the retrieval reader rather than the writer.
  const auto stored = [&](const Entries& fields, const std::vector<std::string>& parents, const Entries& extra = {}) {
    return put_canonical_record(store, from_hex(node_hex(sorted_map_hex(fields), parents, extra))).value();
  };
  const auto shown = [&](const Cid& cid) {
    const auto loaded = load_retrieval_body(store, cid);
    return loaded ? std::string("loads") : loaded.error().display();
  };
  const auto identity = [](const Cid& cid) {
    return "frame storage: typed read did not preserve the identity named by " + text_of(cid);
  };
  const std::string dec = "frame storage: failed to decode value from canonical dag-cbor: ";
  const std::vector<std::string> parents = {link_hex(low), link_hex(high)};

  ASSERT_EQ(shown(stored(body_fields, parents)), "loads");
  // Node-level faults that fail as identity errors naming the stored CID rather than as field
  // decoding errors.
  const Cid extra_key = stored(body_fields, parents, {{"zzz", "00"}});
  const Cid reversed = stored(body_fields, {link_hex(high), link_hex(low)});
  const Cid repeated = stored(body_fields, {link_hex(low), link_hex(low), link_hex(high)});
  // The payload must carry the raw codec and the pointer the dag-cbor codec; an unknown key in the
  // body or in a part is named along with the fields expected.
  const struct {
    const char* what;
    std::string result;
    std::string expected;
  } cases[] = {
      {"a payload of the record profile", shown(stored(with_entry(body_fields, "payload", link_hex(record_cid(2))), parents)),
       dec + "Msg(\"CID is not the content-addressable profile: expected raw codec 0x55, got 0x71\")"},
      {"a pointer of the raw profile", shown(stored(with_entry(body_fields, "pointer", link_hex(raw_cid(1))), parents)),
       dec + "Msg(\"CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55\")"},
      {"an extra body key", shown(stored(with_entry(body_fields, "note", "60"), parents)),
       dec + "Msg(\"unknown field `note`, expected one of `pointer`, `span`, `total`, `payload`, `parts`\")"},
      {"an extra part key",
       shown(stored(with_entry(body_fields, "parts", "81" + sorted_map_hex(with_entry(part, "bytes", "00"))), parents)),
       dec + "Msg(\"unknown field `bytes`, expected one of `source`, `span`, `event`\")"},
      {"an extra node key", shown(extra_key), identity(extra_key)},
      {"parents out of order", shown(reversed), identity(reversed)},
      {"a parent twice", shown(repeated), identity(repeated)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

}  // namespace
}  // namespace vorn::harness
