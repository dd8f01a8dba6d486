/*
 * Encodes the event graph's records (event nodes, packet nodes, derivations, raw units and root
 * events) as canonical DAG-CBOR, and names a record by the DAG-CBOR CID of its bytes. The writers
 * put each record's keys straight into DAG-CBOR key order, and static_asserts check those key
 * lists when compiling. The readers go through read_dag_struct with field lists in a different
 * order. Its callback gets a field's position in that list and stores the read value into the
 * matching member through assign or assign_word. The decode functions hand read_typed_canonical
 * both a record's reader and its encoder.
 */
#include "agent-frame/src/event_cbor.hpp"

#include <array>
#include <string_view>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/cbor_writer.hpp"
#include "agent-frame/src/dag_record.hpp"

namespace vorn::frame {
namespace {

// The records' keys are fixed, so each writer puts its entries straight into
// DAG-CBOR key order instead of sorting them at run time; the key lists below
// are checked against that order when compiling.
template <std::size_t N>
constexpr bool in_dag_key_order(const std::array<std::string_view, N>& keys) {
  // DAG-CBOR order puts the shorter key first and compares keys of equal length bytewise, so "op"
  // (2) comes before "root" (4), and "root" before "span". A repeated key fails because !(a < b)
  // holds. Lists of zero or one key pass.
  for (std::size_t i = 1; i < N; ++i) {
    const std::string_view a = keys[i - 1], b = keys[i];
    if (a.size() > b.size() || (a.size() == b.size() && !(a < b))) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 2> kSpanKeys = {"end", "start"};
constexpr std::array<std::string_view, 5> kDerivationKeys = {"op", "root", "span", "elided", "source"};
// "life" sits between "op" and "root" in the wire form because it has four letters and sorts
// before "root".
constexpr std::array<std::string_view, 7> kRawUnitKeys = {"op", "life", "root", "span", "depth", "elided", "source"};
constexpr std::array<std::string_view, 3> kRootEventKeys = {"seq", "kind", "content"};
constexpr std::array<std::string_view, 7> kEventBodyKeys = {"seq", "kind", "root", "depth", "origin", "payload",
                                                            "sources"};
constexpr std::array<std::string_view, 2> kNodeKeys = {"parents", "payload"};
// These asserts check the lists only. Each writer's text calls must be kept in the same order as
// its list by hand.
static_assert(in_dag_key_order(kSpanKeys));
static_assert(in_dag_key_order(kDerivationKeys));
static_assert(in_dag_key_order(kRawUnitKeys));
static_assert(in_dag_key_order(kRootEventKeys));
static_assert(in_dag_key_order(kEventBodyKeys));
static_assert(in_dag_key_order(kNodeKeys));

// "end" is written before "start" because it is the shorter key.
void write_span(CborWriter& w, const Span& span) {
  w.map_head(2);
  w.text("end");
  w.unsigned_integer(span.end);
  w.text("start");
  w.unsigned_integer(span.start);
}

// Writes the links in the container's own iteration order. The auto parameter takes any sized
// range of Cid.
void write_links(CborWriter& w, const auto& cids) {
  w.list_head(cids.size());
  for (const Cid& cid : cids) w.link(cid);
}

// Verdict and elision are written as a map of one entry whose value is a one-field record, e.g.
// {"verdict": {"verdict": <word>}}. Every other tag is written as its bare word.
void write_event_kind(CborWriter& w, const EventKind& kind) {
  switch (kind.tag) {
    case EventKind::Tag::verdict:
      w.map_head(1);
      w.text("verdict");
      w.map_head(1);
      w.text("verdict");
      w.text(word(kind.verdict));
      return;
    case EventKind::Tag::elision:
      w.map_head(1);
      w.text("elision");
      w.map_head(1);
      w.text("unit");
      w.link(kind.unit);
      return;
    default: w.text(word(kind.tag)); return;
  }
}

// The keys follow kEventBodyKeys: seq, kind, root, depth, origin, payload, sources.
void write_event_body(CborWriter& w, const EventBody& body) {
  w.map_head(7);
  w.text("seq");
  w.unsigned_integer(body.seq);
  w.text("kind");
  write_event_kind(w, body.kind);
  w.text("root");
  w.link(body.root);
  w.text("depth");
  w.unsigned_integer(body.depth);
  w.text("origin");
  w.text(word(body.origin));
  w.text("payload");
  w.link(body.payload);
  w.text("sources");
  write_links(w, body.sources);
}

// A derivation's five fields; with `life` and `depth` also the wire form's two,
// in their places of the key order.
void write_unit(CborWriter& w, const Derivation& d, const UnitLife* life, const std::uint32_t* depth) {
  // The map count depends only on `life`, while `depth` is written by its own pointer. Callers
  // must pass both or neither, or the head's count and the entries written disagree.
  w.map_head(life != nullptr ? 7 : 5);
  w.text("op");
  w.text(word(d.op));
  if (life != nullptr) {
    w.text("life");
    w.text(word(*life));
  }
  w.text("root");
  w.link(d.root);
  w.text("span");
  write_span(w, d.span);
  if (depth != nullptr) {
    w.text("depth");
    w.unsigned_integer(*depth);
  }
  w.text("elided");
  w.link(d.elided);
  w.text("source");
  w.link(d.source);
}

// Hashes the bytes under the DAG-CBOR codec through profile_cid.
Cid name_record(const std::vector<std::uint8_t>& bytes) { return profile_cid(kDagCborCodec, bytes); }

// ----- readers

constexpr std::array<std::string_view, 2> kSpanFields = {"start", "end"};
// This is reader order. The index passed to read_raw_unit's callback is a position in this list,
// so its switch cases must follow it: 0 is op, and 6 is life.
constexpr std::array<std::string_view, 7> kRawUnitFields = {"op", "source", "span", "elided", "root", "depth", "life"};
// read_event_body's switch follows this order: 0 is root, 4 is seq, and 6 is depth.
constexpr std::array<std::string_view, 7> kEventBodyFields = {"root",    "origin",  "kind", "payload",
                                                              "seq",     "sources", "depth"};
// read_event_node treats index 0 as payload and any other index as parents.
constexpr std::array<std::string_view, 2> kNodeFields = {"payload", "parents"};
constexpr std::array<std::string_view, 1> kVerdictFields = {"verdict"};
constexpr std::array<std::string_view, 1> kElisionFields = {"unit"};

constexpr DagStructSpec kSpanSpec{.name = "Span", .fields = kSpanFields};
constexpr DagStructSpec kRawUnitSpec{.name = "RawUnit", .fields = kRawUnitFields};
constexpr DagStructSpec kEventBodySpec{.name = "EventBody", .fields = kEventBodyFields};
constexpr DagStructSpec kNodeSpec{.name = "MerkleNode", .fields = kNodeFields, .skip_unknown = true};
constexpr DagStructSpec kVerdictSpec{.name = "EventKind::Verdict", .fields = kVerdictFields, .kind = "struct variant"};
constexpr DagStructSpec kElisionSpec{.name = "EventKind::Elision", .fields = kElisionFields, .kind = "struct variant"};

// Stores a read value into `target`, passing a failure on.
template <class T, class U>
std::expected<void, DecodeFault> assign(T& target, std::expected<U, DecodeFault> read) {
  // The cast lets the reader's result type differ from the member's, as with a u32 read stored
  // into depth.
  if (!read) return std::unexpected(std::move(read.error()));
  target = static_cast<T>(std::move(*read));
  return {};
}

template <class E, std::size_t N>
std::expected<void, DecodeFault> assign_word(E& target, CborCursor& cursor,
                                             const std::array<std::string_view, N>& words,
                                             std::string_view enum_name) {
  // The word's position in `words` becomes the enum value, so each word list must be in the enum's
  // order.
  auto index = read_dag_word(cursor, words, enum_name);
  if (!index) return std::unexpected(std::move(index.error()));
  target = static_cast<E>(*index);
  return {};
}

std::expected<Span, DecodeFault> read_span(CborCursor& cursor) {
  Span span;
  auto status = read_dag_struct(cursor, kSpanSpec, [&](std::size_t index, CborCursor& field) {
    // In kSpanFields index 0 is "start", so any other index is "end".
    return assign(index == 0 ? span.start : span.end, read_dag_u64(field));
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return span;
}

std::expected<EventKind, DecodeFault> read_event_kind(CborCursor& cursor) {
  // Mirrors write_event_kind: the word picks the tag, and only verdict and elision take a record
  // as content.
  auto variant = read_dag_variant(cursor, kEventKindWords, "EventKind");
  if (!variant) return std::unexpected(std::move(variant.error()));
  EventKind kind;
  kind.tag = static_cast<EventKind::Tag>(variant->index);
  const bool carries_data = kind.tag == EventKind::Tag::verdict || kind.tag == EventKind::Tag::elision;
  if (!variant->has_content) {
    // A verdict or elision given as a bare word fails with "invalid type: unit variant, expected
    // struct variant".
    if (carries_data) return std::unexpected(DecodeFault::msg(json::message::invalid_type("unit variant", "struct variant")));
    return kind;
  }
  // A variant without content is also accepted as a map from its word to null. write_event_kind
  // writes it back as the bare word.
  if (!carries_data) {
    const auto content = cursor.next();
    if (!content) return std::unexpected(content.error());
    if (content->kind != CborItem::Kind::Null) return std::unexpected(cbor_invalid_type(*content, "unit variant"));
    return kind;
  }
  const bool verdict = kind.tag == EventKind::Tag::verdict;
  // Each spec has exactly one field, so the callback ignores the index and chooses by `verdict`
  // alone.
  auto status = read_dag_struct(cursor, verdict ? kVerdictSpec : kElisionSpec,
                                [&](std::size_t, CborCursor& field) -> std::expected<void, DecodeFault> {
                                  if (verdict) return assign_word(kind.verdict, field, kVerdictKindWords, "VerdictKind");
                                  return assign(kind.unit, read_dag_link(field, CidProfile::dag_cbor));
                                });
  if (!status) return std::unexpected(std::move(status.error()));
  return kind;
}

std::expected<EventBody, DecodeFault> read_event_body(CborCursor& cursor) {
  EventBody body;
  auto status = read_dag_struct(cursor, kEventBodySpec,
                                [&](std::size_t index, CborCursor& field) -> std::expected<void, DecodeFault> {
                                  switch (index) {
                                    case 0: return assign(body.root, read_dag_link(field, CidProfile::dag_cbor));
                                    case 1: return assign_word(body.origin, field, kOriginWords, "Origin");
                                    case 2: return assign(body.kind, read_event_kind(field));
                                    // The payload link is read under the raw profile, while root
                                    // and sources are read under the DAG-CBOR profile.
                                    case 3: return assign(body.payload, read_dag_link(field, CidProfile::raw));
                                    case 4: return assign(body.seq, read_dag_u64(field));
                                    case 5: return assign(body.sources, read_dag_link_set(field, CidProfile::dag_cbor));
                                    default: return assign(body.depth, read_dag_u32(field));
                                  }
                                });
  if (!status) return std::unexpected(std::move(status.error()));
  return body;
}

}  // namespace

// Appends to `out` without clearing it. "parents" comes before "payload" because both have seven
// letters and "parents" sorts first bytewise.
void write_event_node_cbor(const EventNode& node, std::vector<std::uint8_t>& out) {
  CborWriter w(out);
  w.map_head(2);
  w.text("parents");
  write_links(w, node.parents);
  w.text("payload");
  write_event_body(w, node.payload);
}

void write_raw_unit_cbor(const RawUnit& unit, std::vector<std::uint8_t>& out) {
  CborWriter w(out);
  write_unit(w, unit.derivation(), &unit.life, &unit.depth);
}

std::vector<std::uint8_t> encode_event_node(const EventNode& node) {
  std::vector<std::uint8_t> out;
  // Every profile link is 41 bytes; with the keys and heads a body without
  // sources or parents takes about 180 bytes.
  out.reserve(192 + 41 * (node.parents.size() + node.payload.sources.size()));
  write_event_node_cbor(node, out);
  return out;
}

// The payload is a map of one entry, "units", holding the unit links in order.
std::vector<std::uint8_t> encode_packet_node(const PacketNode& node) {
  std::vector<std::uint8_t> out;
  CborWriter w(out);
  w.map_head(2);
  w.text("parents");
  write_links(w, node.parents);
  w.text("payload");
  w.map_head(1);
  w.text("units");
  write_links(w, node.payload.units);
  return out;
}

// Writes only the five derivation fields, without life and depth.
std::vector<std::uint8_t> encode_derivation(const Derivation& derivation) {
  std::vector<std::uint8_t> out;
  out.reserve(192);
  CborWriter w(out);
  write_unit(w, derivation, nullptr, nullptr);
  return out;
}

std::vector<std::uint8_t> encode_derivation(const RawUnit& unit) { return encode_derivation(unit.derivation()); }

// The wire form is the derivation plus life and depth: seven entries in key order.
std::vector<std::uint8_t> encode_unit_wire(const RawUnit& unit) {
  std::vector<std::uint8_t> out;
  out.reserve(208);
  write_raw_unit_cbor(unit, out);
  return out;
}

// The key lengths 3, 4 and 7 give the order seq, kind, content.
std::vector<std::uint8_t> encode_root_event(const RootEvent& root) {
  std::vector<std::uint8_t> out;
  CborWriter w(out);
  w.map_head(3);
  w.text("seq");
  w.unsigned_integer(root.seq);
  w.text("kind");
  w.text(word(root.kind));
  w.text("content");
  w.link(root.content);
  return out;
}

Cid event_cid(const EventNode& node) { return name_record(encode_event_node(node)); }
// A unit is named by its derivation alone, so two raw units that differ only in life or depth have
// the same CID.
Cid unit_cid(const RawUnit& unit) { return name_record(encode_derivation(unit)); }
Cid unit_cid(const Derivation& derivation) { return name_record(encode_derivation(derivation)); }
Cid root_cid(const RootEvent& root) { return name_record(encode_root_event(root)); }

std::expected<EventNode, DecodeFault> read_event_node(CborCursor& cursor) {
  EventNode node;
  auto status = read_dag_struct(cursor, kNodeSpec,
                                [&](std::size_t index, CborCursor& field) -> std::expected<void, DecodeFault> {
                                  // A parsed payload is read as a whole event body, whose own
                                  // fields go through read_event_body.
                                  if (index == 0) return assign(node.payload, read_event_body(field));
                                  return assign(node.parents, read_dag_link_set(field, CidProfile::dag_cbor));
                                });
  if (!status) return std::unexpected(std::move(status.error()));
  return node;
}

std::expected<RawUnit, DecodeFault> read_raw_unit(CborCursor& cursor) {
  RawUnit unit;
  auto status = read_dag_struct(cursor, kRawUnitSpec,
                                [&](std::size_t index, CborCursor& field) -> std::expected<void, DecodeFault> {
                                  switch (index) {
                                    case 0: return assign_word(unit.op, field, kDerivationOpWords, "DerivationOp");
                                    case 1: return assign(unit.source, read_dag_link(field, CidProfile::raw));
                                    case 2: return assign(unit.span, read_span(field));
                                    case 3: return assign(unit.elided, read_dag_link(field, CidProfile::raw));
                                    case 4: return assign(unit.root, read_dag_link(field, CidProfile::dag_cbor));
                                    case 5: return assign(unit.depth, read_dag_u32(field));
                                    default: return assign_word(unit.life, field, kUnitLifeWords, "UnitLife");
                                  }
                                });
  if (!status) return std::unexpected(std::move(status.error()));
  return unit;
}

// The encoder is wrapped in std::expected to fit read_typed_canonical's signature. Encoding an
// event node itself never fails.
std::expected<EventNode, CodecError> decode_event_node(std::span<const std::uint8_t> bytes) {
  return read_typed_canonical(bytes, read_event_node, [](const EventNode& node) {
    return std::expected<std::vector<std::uint8_t>, EncodeFault>(encode_event_node(node));
  });
}

std::expected<RawUnit, CodecError> decode_unit_wire(std::span<const std::uint8_t> bytes) {
  return read_typed_canonical(bytes, read_raw_unit, [](const RawUnit& unit) {
    return std::expected<std::vector<std::uint8_t>, EncodeFault>(encode_unit_wire(unit));
  });
}

}  // namespace vorn::frame
