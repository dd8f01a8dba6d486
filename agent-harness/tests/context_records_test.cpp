/*
 * Checks that request records, projections and semantic pins encode to exact canonical DAG-CBOR
 * bytes, survive a round trip through an in-memory store, and are refused with specific decode
 * errors when their stored bytes are malformed. Expected bytes are built from hex helpers for
 * text, links and sorted maps, so each case spells out key order and value types. The last test
 * checks how close_selection_over_exchanges grows a selection across items that share tool ids.
 */
#include "agent-harness/src/context_records.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/selection_closure.hpp"
#include "agent-harness/tests/journal_fixtures.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::harness {
namespace {

using namespace vorn::harness::testing;
using frame::Cid;
using vorn::testing::from_hex;
using vorn::testing::to_hex;

// The event is the record-profile CID n, the source is the raw-profile CID n, the role is user and
// the span is 0 to 12.
Entry entry(std::uint8_t n) { return {record_cid(n), raw_cid(n), "user", {0, 12}}; }

// Map keys must come out in canonical order, shortest first and then bytewise: format (6 bytes),
// then commitment and projection (10 bytes each, c before p), then composition (11 bytes).
TEST(ContextRecordBytes, EntriesInKeyOrder) {
  const RequestRecord bare{std::nullopt, record_cid(1), raw_cid(2), "openai"};
  RequestRecord bound = bare;
  bound.composition = record_cid(3);
  const Projection empty{1, "json-messages-v1", "messages", raw_cid(4), {}};
  Projection one = empty;
  one.entries = {entry(5)};
  Pins all{"goal", {}};
  // The cast relies on the six kinds being numbered 0 to 5; each kind is pinned to record CID 10 +
  // k.
  for (std::uint8_t k = 0; k < 6; ++k) all.entries[static_cast<ContextCardKind>(k)] = record_cid(10 + k);
  // One pin's expected bytes: the kind's word as a text key, followed by its link.
  const auto pin = [&](ContextCardKind kind) { return text_hex(kContextCardKindWords[static_cast<int>(kind)]) + link_hex(all.entries[kind]); };
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string expected;
  } cases[] = {
      {"a request record without composition", encode_request_record(bare),
       "a3" + text_hex("format") + text_hex("openai") + text_hex("commitment") + link_hex(raw_cid(2)) +
           text_hex("projection") + link_hex(record_cid(1))},
      {"a request record with one", encode_request_record(bound),
       "a4" + text_hex("format") + text_hex("openai") + text_hex("commitment") + link_hex(raw_cid(2)) +
           text_hex("projection") + link_hex(record_cid(1)) + text_hex("composition") + link_hex(record_cid(3))},
      {"a projection without entries", encode_projection(empty),
       "a5" + text_hex("field") + text_hex("messages") + text_hex("schema") + "01" + text_hex("entries") + "80" +
           text_hex("renderer") + text_hex("json-messages-v1") + text_hex("template") + link_hex(raw_cid(4))},
      {"a projection with an entry", encode_projection(one),
       "a5" + text_hex("field") + text_hex("messages") + text_hex("schema") + "01" + text_hex("entries") + "81" +
           "a4" + text_hex("role") + text_hex("user") + text_hex("span") + "a2 63656e64 0c 657374617274 00" +
           text_hex("event") + link_hex(record_cid(5)) + text_hex("source") + link_hex(raw_cid(5)) +
           text_hex("renderer") + text_hex("json-messages-v1") + text_hex("template") + link_hex(raw_cid(4))},
      {"pins without entries", encode_pins({"", {}}), "a2" + text_hex("entries") + "a0" + text_hex("objective") + "60"},
      {"pins of all six kinds", encode_pins(all),
       "a2" + text_hex("entries") + "a6" + pin(ContextCardKind::Objective) + pin(ContextCardKind::ObservedFacts) +
           pin(ContextCardKind::LatestOperator) + pin(ContextCardKind::SelectedTarget) +
           pin(ContextCardKind::LiveToolExchange) + pin(ContextCardKind::SystemConstraint) + text_hex("objective") +
           text_hex("goal")},
  };
  // The encoded bytes and the expected hex are compared as hex strings.
  for (const auto& c : cases) EXPECT_EQ(to_hex(c.bytes), hex(c.expected)) << c.what;
}

TEST(ContextRecordLoads, RoundTripAndRefusals) {
  // Uses an in-memory store with 1 MiB of room.
  FrameStore store = open_store_memory(1 << 20).value();
  const RequestRecord request{record_cid(3), record_cid(1), raw_cid(2), "responses"};
  const auto first = store_request_record(store, request);
  ASSERT_TRUE(first) << first.error().display();
  // Storing an equal record again gives the same CID.
  EXPECT_EQ(store_request_record(store, request), first) << "the same record is stored once, under one CID";
  EXPECT_EQ(load_request_record(store, *first), request);
  Projection projection{2, "openai-messages-v1", "messages", raw_cid(4), {entry(5), entry(5), entry(6)}};
  const auto projection_cid = put_projection_record(store, projection);
  ASSERT_TRUE(projection_cid);
  EXPECT_EQ(load_projection(store, *projection_cid), projection) << "a schema the renderer refuses still loads";
  const Pins pins{"goal", {{ContextCardKind::SelectedTarget, record_cid(7)}}};
  // put_record with encode_pins stores the pins; loading them back must give the same value.
  EXPECT_EQ(load_semantic_pins(store, put_record(store, pins, &encode_pins).value()), pins);

  const std::string dec = "frame storage: failed to decode value from canonical dag-cbor: ";
  // Writes a hand-built sorted map as a canonical record, skipping the typed encoders so the
  // loaders face malformed fields.
  const auto stored = [&](const Entries& entries) { return put_canonical_record(store, from_hex(sorted_map_hex(entries))).value(); };
  const auto shown = [](const auto& loaded) { return loaded ? std::string("loads") : loaded.error().display(); };
  const Entries request_fields = {{"format", text_hex("openai")},
                                  {"commitment", link_hex(raw_cid(2))},
                                  {"projection", link_hex(record_cid(1))}};
  Entries null_composition = request_fields;
  // A composition written as CBOR null decodes, but the loaded record does not encode back to the
  // same CID, so the typed read is refused.
  null_composition.push_back({"composition", "f6"});
  Entries record_commitment = request_fields;
  // Entry 1 is the commitment; giving it a record-profile link where a raw one is expected fails
  // in decoding.
  record_commitment[1].second = link_hex(record_cid(2));
  const Entries projection_fields = {{"field", text_hex("messages")},
                                     {"schema", "01"},
                                     {"entries", "80"},
                                     {"renderer", text_hex("json-messages-v1")},
                                     {"template", link_hex(raw_cid(4))}};
  Entries extra_x = projection_fields;
  // An unknown key is refused, and the decode error lists the fields that are accepted.
  extra_x.push_back({"x", "00"});
  Entries raw_entry_event = projection_fields;
  // An entry whose event is a raw-profile CID is refused, since events must be record-profile
  // links.
  raw_entry_event[2].second =
      "81" + sorted_map_hex({{"event", link_hex(raw_cid(5))},
                             {"source", link_hex(raw_cid(5))},
                             {"role", text_hex("user")},
                             {"span", sorted_map_hex({{"start", "00"}, {"end", "01"}})}});
  const Cid null_composition_cid = stored(null_composition);
  const struct {
    const char* what;
    std::string result;
    std::string expected;
  } cases[] = {
      {"a composition written as null", shown(load_request_record(store, null_composition_cid)),
       "frame storage: typed read did not preserve the identity named by " + text_of(null_composition_cid)},
      {"a commitment of the record profile", shown(load_request_record(store, stored(record_commitment))),
       dec + "Msg(\"CID is not the content-addressable profile: expected raw codec 0x55, got 0x71\")"},
      {"an extra key", shown(load_projection(store, stored(extra_x))),
       dec + "Msg(\"unknown field `x`, expected one of `schema`, `renderer`, `field`, `template`, `entries`\")"},
      {"an entry's event of the raw profile", shown(load_projection(store, stored(raw_entry_event))),
       dec + "Msg(\"CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55\")"},
      {"a pin kind in lower case",
       shown(load_semantic_pins(
           store, stored({{"objective", "60"}, {"entries", sorted_map_hex({{"objective", link_hex(record_cid(1))}})}}))),
       dec + "Msg(\"unknown variant `objective`, expected one of `Objective`, `SelectedTarget`, `ObservedFacts`, "
             "`LatestOperator`, `SystemConstraint`, `LiveToolExchange`\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST(SelectionClosure, FollowsSharedToolIdsIntoGeneratedMaterial) {
  // Only origin and depth are set on each test node, so the closure can depend only on those and
  // on the items' ids.
  const auto event = [](frame::Origin origin, std::uint32_t depth) {
    frame::EventNode node;
    node.payload.origin = origin;
    node.payload.depth = depth;
    return node;
  };
  const Cid a = record_cid(1), b = record_cid(2), c = record_cid(3), d = record_cid(4), e = record_cid(5);
  CidTable<frame::EventNode> events;
  events.try_emplace(a, event(frame::Origin::model, 0));
  events.try_emplace(b, event(frame::Origin::harness, 0));
  events.try_emplace(c, event(frame::Origin::model, 0));
  events.try_emplace(d, event(frame::Origin::harness, 0));
  events.try_emplace(e, event(frame::Origin::tool, 1));
  const std::vector<ExchangeItem> items = {
      {{"c1"}, a}, {{"c1", "c2"}, b}, {{"c1"}, c}, {{"c2"}, d}, {{"c3"}, e}};
  // Starting from A, shared id c1 brings in B; B's c2 then brings in D; C also carries c1 but
  // stays out, and E shares no id.
  frame::CidSet selected = {a};
  close_selection_over_exchanges(items, selected, events);
  EXPECT_EQ(selected, (frame::CidSet{a, b, d})) << "B in the first round, D in the second, never C, not E";

  frame::CidSet generated = {e};  // an item of depth 1 joins by its own ids only
  close_selection_over_exchanges(items, generated, events);
  EXPECT_EQ(generated, frame::CidSet{e});
  frame::CidSet without_ids = {c};
  // An item with no ids collects nothing, so the selection stays as it was.
  close_selection_over_exchanges(std::vector<ExchangeItem>{{{}, c}, {{"c1"}, b}}, without_ids, events);
  EXPECT_EQ(without_ids, frame::CidSet{c}) << "nothing collected, nothing taken";
}

}  // namespace
}  // namespace vorn::harness
