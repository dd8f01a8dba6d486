// Running out of memory while writing canonical DAG-CBOR or reading it with
// the cursor and the readers built on it: each allocation is made to fail in
// turn (platform/testing/alloc_sweep.hpp), and every failure must end in
// std::bad_alloc with nothing changed, or be done without. Under the
// sanitizers a record left half-built, freed twice or leaking fails the suite.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/cbor_reader.hpp"
#include "agent-frame/src/dag_record.hpp"
#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/src/json_cbor.hpp"
#include "agent-frame/tests/cbor_fixtures.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/testing/alloc_sweep.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::frame {
namespace {

using fixtures::map_hex;
using fixtures::raw_cid;
using fixtures::record_cid;
using fixtures::text_hex;
using testing::from_hex;
using testing::to_hex;

using RecordLink = dag::Link<CidProfile::dag_cbor>;

// A record reaching every container kind: a nullable link, a long text and
// byte string, a text set, a list of nested records holding links, a map and
// a JSON value.
struct Entry {
  std::string label;
  Cid target;
};
constexpr auto entry_fields = dag::fields(
    dag::field<&Entry::label>("label"),
    dag::field<&Entry::target, RecordLink>("target"));
constexpr auto entry_record = dag::record<entry_fields>("Entry");

struct Bundle {
  std::optional<Cid> head;
  std::string note;
  std::vector<std::uint8_t> blob;
  std::set<std::string> tags;
  std::vector<Entry> entries;
  std::map<std::string, std::uint64_t> counts;
  json::Value extra;
};
constexpr auto bundle_fields = dag::fields(
    dag::field<&Bundle::head, dag::Optional<RecordLink>>("head", dag::nullable),
    dag::field<&Bundle::note>("note"),
    dag::field<&Bundle::blob, dag::Bytes>("blob"),
    dag::field<&Bundle::tags, dag::Set<dag::Text>>("tags"),
    dag::field<&Bundle::entries, dag::List<dag::RecordCodec<entry_record>>>("entries"),
    dag::field<&Bundle::counts, dag::Map<dag::TextKey, dag::U64>>("counts"),
    dag::field<&Bundle::extra>("extra"));
constexpr auto bundle_record = dag::record<bundle_fields>("Bundle");

const std::string long_text(300, 'n');

json::Value json_value(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

Bundle bundle() {
  Bundle b;
  b.head = record_cid(1);
  b.note = long_text;
  b.blob.assign(70'000, 0xAB);
  b.tags = {"b", "aa", long_text};
  b.entries = {Entry{"x", record_cid(2)}, Entry{long_text, record_cid(3)}};
  b.counts = {{"b", 2}, {"aa", 1}, {long_text, 70'000}};
  b.extra = json_value(R"({"b":[1,-2.5,"x",{"z":null,"y":true}],"aa":{"deep":[[],{}]},")" + long_text + R"(":")" +
                       long_text + R"("})");
  return b;
}

EventNode event_node() {
  const EventBody body{record_cid(4), Origin::model, EventKind::of_elision(record_cid(5)), raw_cid(6), 7,
                       {record_cid(8), record_cid(9)}, 2};
  return EventNode{body, {record_cid(10), record_cid(11)}};
}

template <class T>
std::string describe(const std::expected<T, DecodeFault>& read) {
  return read ? "ok" : display(read.error());
}

std::string describe_bytes(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? to_hex(*bytes) : "none";
}

// The bundle's bytes, and forms of it the readers refuse or find not canonical.
std::vector<std::uint8_t> bundle_bytes() { return dag::encode_record<bundle_record>(bundle()); }
std::vector<std::uint8_t> bundle_bytes_with(const std::string& hex_before, const std::string& hex_after) {
  std::string hex = to_hex(bundle_bytes());
  const std::string before = to_hex(from_hex(hex_before));
  const auto at = hex.find(before);
  EXPECT_NE(at, std::string::npos) << hex_before;
  if (at != std::string::npos) hex.replace(at, before.size(), to_hex(from_hex(hex_after)));
  return from_hex(hex);
}

// Maps whose keys break their order at several depths, so that the cursor
// notes the keys of every open map and keeps sets of them.
std::string unordered_hex() {
  const std::string inner = map_hex({{"q", "01"}, {"p", map_hex({{"m", "01"}, {"l", "02"}})}, {"r", "03"}});
  const std::string middle = map_hex({{"y", "01"}, {"x", inner}, {"zz", "80"}, {"w", "f6"}});
  return map_hex({{"b", "82 01" + middle}, {"aa", middle}, {"a", text_hex(long_text)}, {"c", "a0"}});
}

// The inputs every reader is swept over: canonical, not canonical, and
// failing in the middle.
struct Input {
  const char* name;
  std::vector<std::uint8_t> bytes;
};
std::vector<Input> inputs() {
  return {
      {"canonical record", bundle_bytes()},
      {"event node", encode_event_node(event_node())},
      {"keys out of order", from_hex(unordered_hex())},
      {"repeated key", from_hex(map_hex({{"b", "01"}, {"a", map_hex({{"y", "01"}, {"x", "02"}, {"y", "03"}})}}))},
      {"link that is no CID", from_hex("a1 6161 d82a 45 0001020304")},
      {"text that is no UTF-8", from_hex("82 6161 62 c328")},
      {"bytes after the value", from_hex("a1 6161 80 00")},
      {"unknown key", bundle_bytes_with(text_hex("note"), text_hex("nope"))},
      {"wrong type", bundle_bytes_with(text_hex("tags") + "83", text_hex("tags") + "a3")},
      {"not canonical", bundle_bytes_with(text_hex("counts") + "a3 6162 02", text_hex("counts") + "a3 6162 1802")},
  };
}

TEST(CborAllocationFailure, Writer) {
  struct Written {
    Bundle bundle;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  testing::sweep_operation_both_ways(
      "write record", [] { return Written{bundle(), std::nullopt}; },
      [](Written& written) { written.bytes.emplace(dag::encode_record<bundle_record>(written.bundle)); },
      [](const Written& written) { return describe_bytes(written.bytes); });

  struct Named {
    Bundle bundle;
    std::optional<Cid> cid;
  };
  testing::sweep_operation_both_ways(
      "record CID", [] { return Named{bundle(), std::nullopt}; },
      [](Named& named) { named.cid.emplace(dag::record_cid<bundle_record>(named.bundle)); },
      [](const Named& named) { return named.cid ? cid_text(*named.cid) : "none"; });

  struct Event {
    EventNode node;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  testing::sweep_operation_both_ways(
      "write event node", [] { return Event{event_node(), std::nullopt}; },
      [](Event& event) { event.bytes.emplace(encode_event_node(event.node)); },
      [](const Event& event) { return describe_bytes(event.bytes); });

  // A JSON value as read, its objects still in the order of the text.
  struct Json {
    json::Value value;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  testing::sweep_operation_both_ways(
      "write JSON value", [] { return Json{json_value(json::json_value_to_text(bundle().extra)), std::nullopt}; },
      [](Json& json) {
        std::vector<std::uint8_t> out;
        if (cbor_write_json_value(json.value, out)) json.bytes.emplace(std::move(out));
      },
      [](const Json& json) { return json::json_value_to_text(json.value) + " " + describe_bytes(json.bytes); });
}

TEST(CborAllocationFailure, CursorAndReaders) {
  // A scan or canonical check that meets no map keys out of order and has no
  // fault to report asks for no memory at all: nothing to sweep there, and
  // it is held to that.
  const std::set<std::pair<std::string_view, std::string_view>> asks_no_memory = {
      {"scan", "canonical record"},         {"canonical check", "canonical record"},
      {"scan", "event node"},               {"canonical check", "event node"},
      {"scan", "unknown key"},              {"canonical check", "unknown key"},
      {"scan", "bytes after the value"},    {"scan", "not canonical"},
  };
  for (const Input& input : inputs()) {
    struct Read {
      const std::vector<std::uint8_t>* bytes;
      std::optional<std::string> result;
    };
    const auto sweep = [&](std::string_view what, void (*read)(Read&)) {
      const std::string name = std::string(what) + " of " + input.name;
      if (asks_no_memory.contains({what, input.name})) {
        Read subject{&input.bytes, std::nullopt};
        testing::expect_no_allocation(name, [&] { read(subject); });
        return;
      }
      testing::sweep_operation_both_ways(name, [&] { return Read{&input.bytes, std::nullopt}; }, read,
                                         [](const Read& read) { return read.result.value_or("none"); });
    };
    sweep("scan", [](Read& read) {
      const auto tally = scan_dag_value(*read.bytes);
      read.result = tally ? std::to_string(tally->rewrites_identically) : display(tally.error());
    });
    sweep("canonical check", [](Read& read) {
      const auto checked = check_canonical_dag_cbor(*read.bytes);
      read.result = checked ? std::string("ok") : display(checked.error());
    });
    sweep("JSON value", [](Read& read) {
      CborCursor cursor(*read.bytes);
      const auto value = read_json_value(cursor);
      const auto rest = cursor.finish();
      read.result = !rest ? display(rest.error()) : value ? json::json_value_to_text(*value) : display(value.error());
    });
    sweep("typed read", [](Read& read) {
      const auto record = dag::decode_record<bundle_record>(*read.bytes);
      read.result = record ? to_hex(dag::encode_record<bundle_record>(*record)) : display(record.error());
    });
    sweep("event node read", [](Read& read) {
      const auto node = decode_event_node(*read.bytes);
      read.result = node ? to_hex(encode_event_node(*node)) : display(node.error());
    });
  }
}

// What a thread sets up for itself on its first record must not end the
// process when memory is out.
TEST(CborAllocationFailure, FirstUseInAThread) {
  const Bundle b = bundle();
  const std::vector<std::uint8_t> bytes = bundle_bytes();
  testing::sweep_first_use_in_a_thread("record CID", [&] { (void)dag::record_cid<bundle_record>(b); });
  testing::sweep_first_use_in_a_thread("typed read", [&] { (void)dag::decode_record<bundle_record>(bytes); });
}

}  // namespace
}  // namespace vorn::frame
