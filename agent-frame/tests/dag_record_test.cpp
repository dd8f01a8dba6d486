// The DAG-CBOR record table on a small record holding every value shape the
// table offers beyond the event frame's records: presence rules (nullable,
// left out when absent, defaulted), text, boolean, signed integer, byte
// string, text set, a list of nested records, maps with word keys and with
// text keys, an embedded JSON value, and a union whose variant carries a word.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent-frame/src/dag_record.hpp"
#include "agent-frame/src/dag_union.hpp"
#include "agent-frame/tests/cbor_fixtures.hpp"
#include "platform/testing/hex.hpp"
#include "platform/json/reader.hpp"

namespace vorn::frame {
namespace {

using fixtures::Entries;
using fixtures::link_hex;
using fixtures::map_hex;
using fixtures::raw_cid;
using fixtures::record_cid;
using fixtures::text_hex;
using testing::from_hex;
using testing::to_hex;

// Word order differs from DAG-CBOR key order: "red" sorts before "green".
enum class Shade : std::uint8_t { green, red, blue };
constexpr std::array<std::string_view, 3> kShadeWords = {"green", "red", "blue"};
constexpr json::EnumSpec kShadeEnum{"Shade", kShadeWords};

struct Item {
  std::string label;
  bool flag = false;
  friend bool operator==(const Item&, const Item&) = default;
};

struct Outcome {
  enum class Tag : std::uint8_t { accepted, refused };
  Tag tag = Tag::accepted;
  Shade reason = Shade::green;  // meaningful when refused
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

struct Sample {
  std::optional<Cid> head;    // nullable
  std::optional<Cid> queued;  // left out when absent
  std::string note;
  bool flag = false;
  std::int64_t delta = 0;
  std::vector<std::uint8_t> nonce;
  std::set<std::string> inputs;
  std::vector<Item> items;
  std::map<Shade, Cid> pins;
  std::map<std::string, std::uint64_t> counts;
  json::Value extra;
  Outcome outcome;
  std::uint64_t limit = 64;  // a missing key keeps this
  friend bool operator==(const Sample&, const Sample&) = default;
};

using RecordLink = dag::Link<CidProfile::dag_cbor>;

constexpr auto item_fields = dag::fields(
    dag::field<&Item::label>("label"),
    dag::field<&Item::flag>("flag"));
constexpr auto item_record = dag::record<item_fields>("Item");

constexpr auto outcome_variants = dag::variants<Outcome>(
    dag::unit_variant("Accepted"),
    dag::value_variant<&Outcome::reason, dag::Word<Shade, kShadeEnum>>("Refused"));
constexpr auto outcome_union = dag::union_of<outcome_variants, &Outcome::tag>("Outcome");

constexpr auto sample_fields = dag::fields(
    dag::field<&Sample::head, dag::Optional<RecordLink>>("head", dag::nullable),
    dag::field<&Sample::queued, dag::Optional<RecordLink>>("queued", dag::omitted_when_absent),
    dag::field<&Sample::note>("note"),
    dag::field<&Sample::flag>("flag"),
    dag::field<&Sample::delta>("delta"),
    dag::field<&Sample::nonce, dag::Bytes>("nonce"),
    dag::field<&Sample::inputs, dag::Set<dag::Text>>("inputs"),
    dag::field<&Sample::items, dag::List<dag::RecordCodec<item_record>>>("items"),
    dag::field<&Sample::pins, dag::Map<dag::WordKey<Shade, kShadeEnum>, RecordLink>>("pins"),
    dag::field<&Sample::counts, dag::Map<dag::TextKey, dag::U64>>("counts"),
    dag::field<&Sample::extra>("extra"),
    dag::field<&Sample::outcome, dag::UnionCodec<outcome_union>>("outcome"),
    dag::field<&Sample::limit>("limit", {.required = false}));
constexpr auto sample_record = dag::record<sample_fields>("Sample");

// The presence rules, a set and a union on a record without a JSON value:
// every codec of it notes what its writer would write otherwise, so a typed
// read writes it again only when something was noted.
struct Noted {
  std::optional<Cid> head;    // nullable
  std::optional<Cid> queued;  // left out when absent
  std::set<std::string> inputs;
  Outcome outcome;
  std::uint64_t limit = 64;  // a missing key keeps this
};

constexpr auto noted_fields = dag::fields(
    dag::field<&Noted::head, dag::Optional<RecordLink>>("head", dag::nullable),
    dag::field<&Noted::queued, dag::Optional<RecordLink>>("queued", dag::omitted_when_absent),
    dag::field<&Noted::inputs, dag::Set<dag::Text>>("inputs"),
    dag::field<&Noted::outcome, dag::UnionCodec<outcome_union>>("outcome"),
    dag::field<&Noted::limit>("limit", {.required = false}));
constexpr auto noted_record = dag::record<noted_fields>("Noted");
static_assert(std::remove_cvref_t<decltype(noted_record)>::notes_rewrites);
static_assert(!std::remove_cvref_t<decltype(sample_record)>::notes_rewrites, "a JSON value claims nothing");

std::string t(std::string_view text) { return text_hex(text); }
std::string link(const Cid& cid) { return link_hex(cid); }

json::Value parse(std::string_view text) {
  json::Reader reader(text);
  return *reader.read_value();
}

Sample sample() {
  Sample s;
  s.note = "hi";
  s.flag = true;
  s.delta = -3;
  s.nonce = {0x00, 0xFF};
  s.inputs = {"b", "aa"};
  s.items = {Item{"x", false}};
  s.pins = {{Shade::green, record_cid(1)}, {Shade::red, record_cid(2)}};
  s.counts = {{"b", 2}, {"aa", 1}};
  s.extra = parse(R"({"b":1,"aa":[true,-1.5]})");
  s.outcome = Outcome{Outcome::Tag::refused, Shade::red};
  return s;
}

// The sample's entries in canonical order, as (key, value hex).
Entries sample_entries() {
  return {
      {"flag", "f5"},
      {"head", "f6"},
      {"note", t("hi")},
      {"pins", "a2" + t("red") + link(record_cid(2)) + t("green") + link(record_cid(1))},
      {"delta", "22"},
      {"extra", "a2 6162 01 626161 82 f5 fbbff8000000000000"},
      {"items", "81 a2" + t("flag") + "f4" + t("label") + t("x")},
      {"limit", "1840"},
      {"nonce", "42 00ff"},
      {"counts", "a2 6162 02 626161 01"},
      {"inputs", "82" + t("aa") + t("b")},
      {"outcome", "a1" + t("Refused") + t("red")},
  };
}

// The sample's entries with one replaced, removed (value "") or added.
std::string changed(const std::string& key, const std::string& value) {
  Entries entries = sample_entries();
  bool found = false;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->first != key) continue;
    found = true;
    if (value.empty()) entries.erase(it);
    else it->second = value;
    break;
  }
  if (!found) {
    // In its place in key order, so that the bytes stay canonical.
    auto at = entries.begin();
    while (at != entries.end() && dag_key_less(at->first, key)) ++at;
    entries.insert(at, {key, value});
  }
  return map_hex(entries);
}

std::string decode_text(const std::string& hex) {
  const auto read = dag::decode_record<sample_record>(from_hex(hex));
  return read ? "ok" : display(read.error());
}

TEST(DagRecord, WritesEveryShapeInKeyOrderAndReadsItBack) {
  const Sample s = sample();
  const auto bytes = dag::encode_record<sample_record>(s);
  EXPECT_EQ(to_hex(bytes), map_hex(sample_entries()));
  const auto back = dag::decode_record<sample_record>(bytes);
  ASSERT_TRUE(back.has_value()) << display(back.error());
  EXPECT_TRUE(*back == s);

  // Present, the left-out link takes its place in key order; the other
  // optional link and the accepted outcome.
  Sample other = s;
  other.queued = record_cid(3);
  other.head = record_cid(4);
  other.outcome = Outcome{};
  Entries entries = sample_entries();
  entries[1].second = link(record_cid(4));
  entries.back().second = t("Accepted");
  entries.insert(entries.end() - 1, {"queued", link(record_cid(3))});
  const auto other_bytes = dag::encode_record<sample_record>(other);
  EXPECT_EQ(to_hex(other_bytes), map_hex(entries));
  const auto other_back = dag::decode_record<sample_record>(other_bytes);
  ASSERT_TRUE(other_back.has_value()) << display(other_back.error());
  EXPECT_TRUE(*other_back == other);
}

TEST(DagRecord, PresenceAndRefusals) {
  const std::string dec = "failed to decode value from canonical dag-cbor: ";
  const std::string mismatch = "typed round-trip mismatch: re-encoding the decoded value differs from the input";
  const std::string fields =
      "one of `head`, `queued`, `note`, `flag`, `delta`, `nonce`, `inputs`, `items`, `pins`, `counts`, `extra`, "
      "`outcome`, `limit`";
  const struct {
    std::string hex;
    std::string text;
  } cases[] = {
      // A missing nullable key, a left-out key written as null and a missing
      // defaulted key all read, and only the writer's own form survives.
      {changed("head", ""), mismatch},
      {changed("queued", "f6"), mismatch},
      {changed("limit", ""), mismatch},
      {changed("note", ""), dec + "Msg(\"missing field `note`\")"},
      {changed("zzzzzzzz", "00"), dec + "Msg(\"unknown field `zzzzzzzz`, expected " + fields + "\")"},
      {changed("head", link(raw_cid(1))),
       dec + "Msg(\"CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55\")"},
      {changed("note", "01"), dec + "Msg(\"invalid type: integer `1`, expected a string\")"},
      {changed("flag", "01"), dec + "TypeMismatch { name: \"bool\", byte: 1 }"},
      {changed("delta", "3b 8000000000000000"), dec + "CastOverflow"},
      {changed("delta", "1b 8000000000000000"), dec + "CastOverflow"},
      {changed("delta", "3b 7fffffffffffffff"), "ok"},
      {changed("nonce", t("x")), dec + "Msg(\"invalid type: string \\\"x\\\", expected byte array\")"},
      // A text set read out of byte order is written back in order.
      {changed("inputs", "82" + t("b") + t("aa")), mismatch},
      {changed("items", "81 01"), dec + "Msg(\"invalid type: integer `1`, expected struct Item\")"},
      {changed("items", "81 a1" + t("label") + t("x")), dec + "Msg(\"missing field `flag`\")"},
      {changed("pins", "a1" + t("Red") + link(record_cid(2))),
       dec + "Msg(\"unknown variant `Red`, expected one of `green`, `red`, `blue`\")"},
      {changed("pins", "80"), dec + "Msg(\"invalid type: sequence, expected a map\")"},
      {changed("counts", "a1" + t("a") + "20"), dec + "CastOverflow"},
      {changed("extra", "42 0001"), dec + "Msg(\"invalid type: byte array, expected any valid JSON value\")"},
      {changed("extra", "81 3b ffffffffffffffff"), dec + "CastOverflow"},
      {changed("outcome", t("Refused")), dec + "Msg(\"invalid type: unit variant, expected newtype variant\")"},
      {changed("outcome", "a1" + t("Accepted") + "01"), dec + "Msg(\"invalid type: integer `1`, expected unit variant\")"},
      // Accepted given as a map to null reads, and is written as the word.
      {changed("outcome", "a1" + t("Accepted") + "f6"), mismatch},
      {changed("outcome", "a1" + t("Refused") + t("Green")),
       dec + "Msg(\"unknown variant `Green`, expected one of `green`, `red`, `blue`\")"},
      {changed("outcome", "05"), dec + "Msg(\"invalid type: integer `5`, expected enum Outcome\")"},
      {changed("outcome", "a2" + t("Refused") + t("red") + t("Accepted") + "f6"),
       dec + "Msg(\"invalid type: map, expected enum Outcome\")"},
      {"80", dec + "Msg(\"invalid type: sequence, expected struct Sample\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.hex), c.text) << c.hex;
}

}  // namespace
}  // namespace vorn::frame

namespace vorn::frame {
namespace {

TEST(DagRecord, FormsItsWriterWouldChangeAreRefusedByANotingRecord) {
  const std::string mismatch = "typed round-trip mismatch: re-encoding the decoded value differs from the input";
  const auto entries = [](const Entries& changes) {
    Entries base = {{"head", "f6"},
                    {"limit", "1840"},
                    {"inputs", "82" + t("aa") + t("b")},
                    {"outcome", t("Accepted")}};
    for (const auto& [key, value] : changes) {
      std::erase_if(base, [&](const auto& entry) { return entry.first == key; });
      if (!value.empty()) base.push_back({key, value});
    }
    std::sort(base.begin(), base.end(), [](const auto& a, const auto& b) { return dag_key_less(a.first, b.first); });
    return map_hex(base);
  };
  const struct {
    std::string hex;
    std::string text;
  } cases[] = {
      {entries({}), "ok"},
      {entries({{"queued", link(record_cid(3))}, {"head", link(record_cid(4))}}), "ok"},
      {entries({{"outcome", "a1" + t("Refused") + t("red")}}), "ok"},
      {entries({{"head", ""}}), mismatch},
      {entries({{"queued", "f6"}}), mismatch},
      {entries({{"limit", ""}}), mismatch},
      {entries({{"inputs", "82" + t("b") + t("aa")}}), mismatch},
      {entries({{"inputs", "82" + t("aa") + t("aa")}}), mismatch},
      {entries({{"outcome", "a1" + t("Accepted") + "f6"}}), mismatch},
  };
  for (const auto& c : cases) {
    const auto bytes = from_hex(c.hex);
    const auto read = dag::decode_record<noted_record>(bytes);
    EXPECT_EQ(read ? "ok" : display(read.error()), c.text) << c.hex;
    if (read) {
      EXPECT_EQ(to_hex(dag::encode_record<noted_record>(*read)), to_hex(bytes)) << c.hex;
    }
  }
}

}  // namespace
}  // namespace vorn::frame
