// Canonical and JSON forms of the event frame's records: hex fixtures built
// from the record layouts, the readers' refusals with their texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/cbor_writer.hpp"
#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/src/event_json.hpp"
#include "agent-frame/tests/cbor_fixtures.hpp"
#include "agent-frame/tests/dag_value.hpp"
#include "platform/json/writer.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::frame {
namespace {

using testing::from_hex;
using testing::to_hex;

using fixtures::raw_cid;
using fixtures::record_cid;

// Hex of a CBOR text item and of a link, to spell fixtures field by field.
std::string t(std::string_view text) { return fixtures::text_hex(text); }
// Both helpers return hex, so expected encodings can be spelled key by key and concatenated.
std::string link(const Cid& cid) { return fixtures::link_hex(cid); }

// An elide unit with an empty span, depth 0 and live state. Its root is a record CID, while its
// source and elided are raw CIDs.
RawUnit sample_unit() {
  return RawUnit{.op = DerivationOp::elide,
                 .source = raw_cid(1),
                 .span = {0, 0},
                 .elided = raw_cid(2),
                 .root = record_cid(3),
                 .depth = 0,
                 .life = UnitLife::live};
}

// A model observation with seq 1, no sources and depth 0. Its root is record CID 9 and its payload
// is raw CID 8.
EventBody observation(Origin origin = Origin::model) {
  return EventBody{.root = record_cid(9), .origin = origin, .kind = EventKind::observation(),
                   .payload = raw_cid(8), .seq = 1, .sources = {}, .depth = 0};
}

std::string bytes_hex(const std::vector<std::uint8_t>& bytes) { return to_hex(bytes); }
// Reading the hex to bytes and writing it back gives to_hex's own spelling, so piecewise expected
// strings compare directly with bytes_hex output.
std::string compact(std::string hex) { return to_hex(from_hex(hex)); }

// The expected key orders follow DAG-CBOR ordering, shorter keys first and then bytewise. That
// gives op, life, root, span, depth, elided, source for the seven-entry wire map (a7). The
// five-entry identity map (a5) has no depth or life.
TEST(FrameCbor, UnitWireAndIdentityForms) {
  const RawUnit unit = sample_unit();
  // The span map lists "end" before "start" because the three-byte key sorts first.
  const std::string span = "a2" + t("end") + "00" + t("start") + "00";
  EXPECT_EQ(bytes_hex(encode_unit_wire(unit)),
            compact("a7" + t("op") + t("elide") + t("life") + t("live") + t("root") + link(unit.root) + t("span") +
                    span + t("depth") + "00" + t("elided") + link(unit.elided) + t("source") + link(unit.source)));
  EXPECT_EQ(bytes_hex(encode_derivation(unit)),
            compact("a5" + t("op") + t("elide") + t("root") + link(unit.root) + t("span") + span + t("elided") +
                    link(unit.elided) + t("source") + link(unit.source)));

  // depth and life travel with the unit but do not name it.
  RawUnit withdrawn = unit;
  withdrawn.life = UnitLife::withdrawn;
  RawUnit deeper = unit;
  deeper.depth = 7;
  // Each variant keeps the same identity bytes and CID but changes the wire bytes.
  for (const RawUnit& other : {withdrawn, deeper}) {
    EXPECT_EQ(encode_derivation(other), encode_derivation(unit));
    EXPECT_EQ(unit_cid(other), unit_cid(unit));
    EXPECT_NE(encode_unit_wire(other), encode_unit_wire(unit));
  }
  std::string wire = bytes_hex(encode_unit_wire(withdrawn));
  EXPECT_NE(wire.find(t("life") + t("withdrawn")), std::string::npos);
  // The unit's CID is the CID of its identity bytes.
  EXPECT_EQ(unit_cid(unit), *cid_for_canonical_bytes(encode_derivation(unit)));
}

TEST(FrameCbor, RootEventFormAndIdentity) {
  // 4294967295 is the largest seq that fits the four-byte argument 1a. 4294967296, one more, needs
  // the eight-byte argument 1b.
  const RootEvent root{RootKind::user_action, raw_cid(1), 4294967295};
  EXPECT_EQ(bytes_hex(encode_root_event(root)),
            compact("a3" + t("seq") + "1affffffff" + t("kind") + t("user_action") + t("content") + link(raw_cid(1))));
  RootEvent wider = root;
  wider.seq = 4294967296;
  EXPECT_NE(bytes_hex(encode_root_event(wider)).find(t("seq") + "1b0000000100000000"), std::string::npos);

  // Every field is part of the root's identity.
  RootEvent other_kind = root, other_content = root;
  other_kind.kind = RootKind::harness_event;
  other_content.content = raw_cid(2);
  for (const RootEvent& other : {wider, other_kind, other_content}) EXPECT_NE(root_cid(other), root_cid(root));
}

// In the outer map, parents sorts before payload (same length, bytewise). The body keys run seq,
// kind, root, depth, origin, payload, sources.
TEST(FrameCbor, EventNodeForm) {
  EventNode node{observation(), {}};
  node.payload.sources = {record_cid(5), record_cid(4)};
  node.parents = {record_cid(5), record_cid(4), record_cid(6)};
  // The sources are written by iterating the set, which yields them in CID order whatever order
  // they were inserted in.
  std::string sources = "82";
  for (const Cid& cid : node.payload.sources) sources += link(cid);  // CID order
  std::string parents = "83";
  for (const Cid& cid : node.parents) parents += link(cid);
  EXPECT_EQ(bytes_hex(encode_event_node(node)),
            compact("a2" + t("parents") + parents + t("payload") + "a7" + t("seq") + "01" + t("kind") +
                    t("observation") + t("root") + link(node.payload.root) + t("depth") + "00" + t("origin") +
                    t("model") + t("payload") + link(node.payload.payload) + t("sources") + sources));

  // Empty sets are empty arrays, and an added parent makes another event.
  EventNode bare{observation(), {}};
  const std::string bare_hex = bytes_hex(encode_event_node(bare));
  // The prefix length is 2 hex digits for a2, the parents key's hex, and 2 for the 80 empty array.
  EXPECT_EQ(bare_hex.substr(0, 2 + t("parents").size() + 2), compact("a2" + t("parents") + "80"));
  EXPECT_NE(bare_hex.find(t("sources") + "80"), std::string::npos);
  EventNode parented = bare;
  // The parents set is part of the hashed bytes, so one more parent changes the event CID.
  parented.parents.insert(record_cid(1));
  EXPECT_NE(event_cid(parented), event_cid(bare));
  EXPECT_EQ(event_cid(bare), *cid_for_canonical_bytes(encode_event_node(bare)));
}

// Kinds with no data are bare text. Verdict and elision kinds are one-entry maps whose value is
// another map.
TEST(FrameCbor, EventKindForms) {
  const Cid unit = record_cid(7);
  const struct {
    EventKind kind;
    std::string hex;
  } cases[] = {
      {EventKind::intervention(), t("intervention")},
      {EventKind::retrieval(), t("retrieval")},
      {EventKind::of_verdict(VerdictKind::question), "a1" + t("verdict") + "a1" + t("verdict") + t("question")},
      {EventKind::of_elision(unit), "a1" + t("elision") + "a1" + t("unit") + link(unit)},
  };
  for (const auto& c : cases) {
    EventNode node{observation(Origin::harness), {}};
    node.payload.kind = c.kind;
    const std::string hex = bytes_hex(encode_event_node(node));
    // The kind is searched for between its own key and "root", the key that follows it in sorted
    // order. Each encoding must also decode back to the same node.
    EXPECT_NE(hex.find(t("kind") + compact(c.hex) + t("root")), std::string::npos) << c.hex;
    auto decoded = decode_event_node(from_hex(hex));
    ASSERT_TRUE(decoded.has_value()) << display(decoded.error());
    EXPECT_EQ(*decoded, node);
  }
}

TEST(FrameCbor, PacketKeepsItsUnitsInOrder) {
  // Unlike sources and parents, packet units are a list: order and the repeated record_cid(2) are
  // kept.
  const PacketNode node{Packet{{record_cid(2), record_cid(1), record_cid(2)}}, {}};
  EXPECT_EQ(bytes_hex(encode_packet_node(node)),
            compact("a2" + t("parents") + "80" + t("payload") + "a1" + t("units") + "83" + link(record_cid(2)) +
                    link(record_cid(1)) + link(record_cid(2))));
}

// A node map written with the generic writer, so that keys and values can be
// anything while the bytes stay canonical.
std::vector<std::uint8_t> generic_node(DagMap payload, DagMap node_extra = {}) {
  // The extra entries come first here, but the generic writer sorts keys, so the bytes are
  // canonical. The encode result is dereferenced on the assumption that these maps always encode.
  DagMap node = std::move(node_extra);
  node.push_back({"parents", DagList{}});
  node.push_back({"payload", std::move(payload)});
  return *encode_dag_value(DagValue(std::move(node)));
}

// Mirrors observation() field for field, so an unchanged body decodes to the same event.
DagMap generic_body() {
  return DagMap{{"root", record_cid(9)},   {"origin", std::string("model")}, {"kind", std::string("observation")},
                {"payload", raw_cid(8)},   {"seq", DagInt::from(1)},         {"sources", DagList{}},
                {"depth", DagInt::from(0)}};
}

// Replaces the value of the first entry with this key, or appends a new entry when none matches.
DagMap with(DagMap map, const std::string& key, DagValue value) {
  for (DagEntry& entry : map) {
    if (entry.key == key) {
      entry.value = std::move(value);
      return map;
    }
  }
  map.push_back({key, std::move(value)});
  return map;
}

DagMap without(DagMap map, const std::string& key) {
  std::erase_if(map, [&](const DagEntry& entry) { return entry.key == key; });
  return map;
}

// Gives "ok" or the displayed decode error, so every case compares as a single string.
std::string decode_text(const std::vector<std::uint8_t>& bytes) {
  auto node = decode_event_node(bytes);
  return node ? "ok" : display(node.error());
}

TEST(FrameCbor, EventNodeReaderRefusals) {
  const std::string dec = "failed to decode value from canonical dag-cbor: ";
  const std::string body_fields = "one of `root`, `origin`, `kind`, `payload`, `seq`, `sources`, `depth`";
  // Among the byte-level cases, "18 01" is the integer 1 with a one-byte argument where the
  // immediate form is canonical. "a0 00" is an empty map followed by one more byte. A depth of
  // 4294967296 does not fit 32 bits and gives CastOverflow.
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {
      {generic_node(generic_body()), "ok"},
      // The envelope skips what it does not know; the typed round trip then
      // refuses the second byte form of the same event.
      {generic_node(generic_body(), DagMap{{"x", DagInt::from(1)}}),
       "typed round-trip mismatch: re-encoding the decoded value differs from the input"},
      {generic_node(with(generic_body(), "x", DagInt::from(1))),
       dec + "Msg(\"unknown field `x`, expected " + body_fields + "\")"},
      {generic_node(without(generic_body(), "depth")), dec + "Msg(\"missing field `depth`\")"},
      {generic_node(with(generic_body(), "root", raw_cid(1))),
       dec + "Msg(\"CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55\")"},
      {generic_node(with(generic_body(), "payload", record_cid(1))),
       dec + "Msg(\"CID is not the content-addressable profile: expected raw codec 0x55, got 0x71\")"},
      {generic_node(with(generic_body(), "sources", DagList{raw_cid(1)})),
       dec + "Msg(\"CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55\")"},
      {generic_node(with(generic_body(), "origin", std::string("Model"))),
       dec + "Msg(\"unknown variant `Model`, expected one of `operator`, `model`, `tool`, `historical`, `harness`\")"},
      {generic_node(with(generic_body(), "kind", std::string("verdict"))),
       dec + "Msg(\"invalid type: unit variant, expected struct variant\")"},
      {generic_node(with(generic_body(), "kind", DagMap{{"verdict", DagMap{{"verdict", std::string("maybe")}}}})),
       dec + "Msg(\"unknown variant `maybe`, expected one of `answer`, `narration`, `question`\")"},
      {generic_node(with(generic_body(), "kind", DagMap{{"elision", DagMap{}}})), dec + "Msg(\"missing field `unit`\")"},
      {generic_node(with(generic_body(), "depth", DagInt{false, 4294967296})), dec + "CastOverflow"},
      {generic_node(with(generic_body(), "seq", std::string("1"))),
       dec + "Msg(\"invalid type: string \\\"1\\\", expected u64\")"},
      // Links out of CID order read as a set, which writes them in order, and
      // a repeated link once; a kind without data given as a map to null is
      // written as its word.
      {generic_node(with(generic_body(), "sources", DagList{record_cid(2), record_cid(1)})),
       "typed round-trip mismatch: re-encoding the decoded value differs from the input"},
      {generic_node(with(generic_body(), "sources", DagList{record_cid(1), record_cid(1)})),
       "typed round-trip mismatch: re-encoding the decoded value differs from the input"},
      {generic_node(with(generic_body(), "kind", DagMap{{"observation", nullptr}})),
       "typed round-trip mismatch: re-encoding the decoded value differs from the input"},
      {from_hex("a0 00"), dec + "TrailingData"},
      {from_hex("18 01"), "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)"},
  };
  // The hex of the input is streamed with any failure to show which case failed.
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << to_hex(c.bytes);
}

// A unit in the superseded state with a non-empty span and depth 5 must survive the wire round
// trip unchanged.
TEST(FrameCbor, UnitWireReadsBackExactlyItsOwnBytes) {
  const RawUnit unit{DerivationOp::generate, raw_cid(1), {3, 9}, raw_cid(2), record_cid(3), 5, UnitLife::superseded};
  const auto bytes = encode_unit_wire(unit);
  auto decoded = decode_unit_wire(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, unit);

  auto value = read_dag_value(bytes);
  ASSERT_TRUE(value.has_value());
  // The wire bytes read generically as a map, so an extra entry can be added and re-encoded
  // canonically.
  DagMap extra = *value->get_if<DagMap>();
  extra.push_back({"note", std::string("x")});
  auto refused = decode_unit_wire(*encode_dag_value(DagValue(extra)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused.error()),
            "failed to decode value from canonical dag-cbor: Msg(\"unknown field `note`, expected one of `op`, "
            "`source`, `span`, `elided`, `root`, `depth`, `life`\")");
  // The identity bytes are not a wire form.
  auto identity = decode_unit_wire(encode_derivation(unit));
  // Identity bytes lack depth and life, and the reader reports the first missing field, depth.
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(display(identity.error()),
            "failed to decode value from canonical dag-cbor: Msg(\"missing field `depth`\")");
}

// ----- JSON

const std::string kRoot = cid_text(record_cid(9));
const std::string kPayload = cid_text(raw_cid(8));

// Fields follow the record's declared order rather than canonical order. `extra` is inserted just
// before the closing brace.
std::string body_json(const std::string& kind, const std::string& extra = "") {
  return "{\"root\":\"" + kRoot + "\",\"origin\":\"model\",\"kind\":" + kind + ",\"payload\":\"" + kPayload +
         "\",\"seq\":1,\"sources\":[],\"depth\":0" + extra + "}";
}

// Yields the rewritten JSON on success and the error's display text on failure.
std::string read_body(const std::string& text) {
  auto body = read_event_body_text(text);
  if (!body) return body.error().display();
  std::string out;
  event_body_to_json(*body, out);
  return out;
}

TEST(FrameJson, EventBodyForms) {
  // The array form reads as the object form writes.
  EXPECT_EQ(read_body("[\"" + kRoot + "\",\"model\",\"observation\",\"" + kPayload + "\",1,[],0]"),
            body_json("\"observation\""));
  // A data-less kind given as a map to null, or a verdict given in array form, is written back in
  // the canonical object or word form.
  EXPECT_EQ(read_body(body_json("{\"retrieval\":null}")), body_json("\"retrieval\""));
  EXPECT_EQ(read_body(body_json("{\"verdict\":[\"narration\"]}")), body_json("{\"verdict\":{\"verdict\":\"narration\"}}"));
  const std::string unit = cid_text(record_cid(7));
  EXPECT_EQ(read_body(body_json("{\"elision\":{\"unit\":\"" + unit + "\"}}")),
            body_json("{\"elision\":{\"unit\":\"" + unit + "\"}}"));

  // Sources out of order and repeated are written once each, in CID order.
  const std::string a = cid_text(record_cid(1)), b = cid_text(record_cid(2));
  // Which text comes first is decided by comparing the CIDs, so the expected output does not
  // assume which one is smaller.
  const std::string first = record_cid(1) < record_cid(2) ? a : b, second = first == a ? b : a;
  std::string text = body_json("\"observation\"");
  std::string in = text, out = text;
  // 12 is the length of "\"sources\":[]"; the input holds one source twice, out of order.
  in.replace(in.find("\"sources\":[]"), 12, "\"sources\":[\"" + second + "\",\"" + first + "\",\"" + second + "\"]");
  out.replace(out.find("\"sources\":[]"), 12, "\"sources\":[\"" + first + "\",\"" + second + "\"]");
  EXPECT_EQ(read_body(in), out);

  std::string widest = text;
  // 7 is the length of "\"seq\":1"; the largest 64-bit value reads and writes back unchanged.
  widest.replace(widest.find("\"seq\":1"), 7, "\"seq\":18446744073709551615");
  EXPECT_EQ(read_body(widest), widest);
}

TEST(FrameJson, EventBodyRefusals) {
  const std::string fields = "one of `root`, `origin`, `kind`, `payload`, `seq`, `sources`, `depth`";
  std::string raw_root = body_json("\"observation\"");
  // The root becomes the raw payload CID, which the dag-cbor profile check refuses.
  raw_root.replace(raw_root.find(kRoot), kRoot.size(), kPayload);
  std::string deep = body_json("\"observation\"");
  // 9 is the length of "\"depth\":0"; 4294967296 is one past the 32-bit range that depth accepts.
  deep.replace(deep.find("\"depth\":0"), 9, "\"depth\":4294967296");
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {body_json("\"verdict\""), "invalid type: unit variant, expected struct variant at line 1 column 103"},
      {body_json("\"maybe\""),
       "unknown variant `maybe`, expected one of `observation`, `intervention`, `verdict`, `retrieval`, `elision` "
       "at line 1 column 101"},
      {body_json("{\"verdict\":{}}"), "missing field `verdict` at line 1 column 107"},
      {body_json("{\"verdict\":[]}"),
       "invalid length 0, expected struct variant EventKind::Verdict with 1 element at line 1 column 107"},
      {body_json("{\"verdict\":{\"x\":1}}"), "unknown field `x`, expected `verdict` at line 1 column 109"},
      {body_json("\"observation\"", ",\"x\":1"), "unknown field `x`, expected " + fields + " at line 1 column 214"},
      {body_json("\"observation\"", ",\"seq\":2"), "duplicate field `seq` at line 1 column 216"},
      {"{\"root\":\"" + kRoot + "\"}", "missing field `origin` at line 1 column 70"},
      {"[\"" + kRoot + "\",\"model\"]",
       "invalid length 2, expected struct EventBody with 7 elements at line 1 column 71"},
      {"5", "invalid type: integer `5`, expected struct EventBody at line 1 column 1"},
      {raw_root,
       "CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55 at line 1 column 69"},
      {deep, "invalid value: integer `4294967296`, expected u32 at line 1 column 219"},
      {body_json("\"observation\"") + " x", "trailing characters at line 1 column 213"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_body(c.text), c.error) << c.text;
}

TEST(FrameJson, EventNodeForms) {
  // The node is written with payload before parents, the order the writer uses.
  const EventNode node{observation(), {record_cid(1)}};
  const std::string json = event_node_to_json(node);
  EXPECT_EQ(json, "{\"payload\":" + body_json("\"observation\"") + ",\"parents\":[\"" + cid_text(record_cid(1)) + "\"]}");
  const struct {
    std::string text;
    std::string result;
  } cases[] = {
      {json, json},
      // The envelope skips unknown keys with their values; a body does not.
      {"{\"note\":[1,{}],\"payload\":" + body_json("\"observation\"") + ",\"parents\":[\"" +
           cid_text(record_cid(1)) + "\"]}",
       json},
      {"[" + body_json("\"observation\"") + ",[\"" + cid_text(record_cid(1)) + "\"]]", json},
      {"[" + body_json("\"observation\"") + "]",
       "invalid length 1, expected struct MerkleNode with 2 elements at line 1 column 213"},
      {"[" + body_json("\"observation\"") + ",[],1]", "trailing characters at line 1 column 217"},
      {"{\"parents\":[]}", "missing field `payload` at line 1 column 14"},
      {"{\"parents\":[],\"parents\":[]}", "duplicate field `parents` at line 1 column 23"},
  };
  for (const auto& c : cases) {
    auto read = read_event_node_text(c.text);
    // Successful reads are written back, so accepted inputs compare against the canonical JSON.
    EXPECT_EQ(read ? event_node_to_json(*read) : read.error().display(), c.result) << c.text;
  }
}

TEST(FrameJson, UnitAndRootForms) {
  const RawUnit unit{DerivationOp::elide, raw_cid(1), {1, 3}, raw_cid(2), record_cid(3), 1, UnitLife::live};
  const std::string json = unit_to_json(unit);
  EXPECT_EQ(json, "{\"op\":\"elide\",\"source\":\"" + cid_text(raw_cid(1)) + "\",\"span\":{\"start\":1,\"end\":3},"
                  "\"elided\":\"" + cid_text(raw_cid(2)) + "\",\"root\":\"" + cid_text(record_cid(3)) +
                  "\",\"depth\":1,\"life\":\"live\"}");
  auto back = read_raw_unit_text(json);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, unit);

  const RootEvent root{RootKind::harness_event, raw_cid(1), 12};
  const std::string root_json = root_event_to_json(root);
  EXPECT_EQ(root_json, "{\"kind\":\"harness_event\",\"content\":\"" + cid_text(raw_cid(1)) + "\",\"seq\":12}");
  // The root event also reads from its array form, in kind, content, seq order.
  auto root_back = read_root_event_text("[\"harness_event\",\"" + cid_text(raw_cid(1)) + "\",12]");
  ASSERT_TRUE(root_back.has_value());
  EXPECT_EQ(*root_back, root);

  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"kind\":\"harness_event\",\"content\":\"" + cid_text(record_cid(1)) + "\",\"seq\":1}",
       "CID is not the content-addressable profile: expected raw codec 0x55, got 0x71 at line 1 column 95"},
      {"{\"kind\":\"harness_event\",\"seq\":1,\"extra\":1}",
       "unknown field `extra`, expected one of `kind`, `content`, `seq` at line 1 column 39"},
      {"{\"seq\":1,\"kind\":{\"user_action\":null}}", "missing field `content` at line 1 column 37"},
  };
  for (const auto& c : cases) {
    auto read = read_root_event_text(c.text);
    EXPECT_EQ(read ? root_event_to_json(*read) : read.error().display(), c.error) << c.text;
  }
  // A CID turns into a JSON string holding its text form.
  EXPECT_EQ(json::json_value_to_text(cid_to_text(record_cid(3))), "\"" + cid_text(record_cid(3)) + "\"");
}

}  // namespace
}  // namespace vorn::frame
