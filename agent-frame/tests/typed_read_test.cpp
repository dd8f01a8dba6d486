// Which failure a typed read reports. Typed readers take their record straight
// from the bytes and stop at their first fault of their own, but the outcome
// is decided in a fixed order over the whole input: a fault of the bytes
// anywhere (even after the record's fault), then the canonical verdict, then
// the record's own fault, then the typed round trip.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent-frame/src/cbor_writer.hpp"
#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/tests/cbor_fixtures.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::frame {
namespace {

using fixtures::Entries;
using fixtures::map_hex;
using fixtures::text_hex;
using testing::from_hex;
using testing::repeat_hex;

std::string link_hex(std::uint64_t codec, std::uint8_t n) {
  return fixtures::link_hex(profile_cid(codec, std::vector<std::uint8_t>{n}));
}

// A valid observation's body with some entries replaced or added, in the
// order given (the canonical order unless a case says otherwise).
std::string body_hex(const Entries& changes = {}, const Entries& added = {}) {
  Entries body = {{"seq", "01"},
                  {"kind", text_hex("observation")},
                  {"root", link_hex(kDagCborCodec, 9)},
                  {"depth", "00"},
                  {"origin", text_hex("model")},
                  {"payload", link_hex(kRawCodec, 8)},
                  {"sources", "80"}};
  for (const auto& [key, value] : changes) {
    for (auto& entry : body) {
      if (entry.first == key) entry.second = value;
    }
  }
  body.insert(body.end(), added.begin(), added.end());
  return map_hex(body);
}

std::string node_hex(const std::string& body, const Entries& extra = {}) {
  Entries node = {{"parents", "80"}, {"payload", body}};
  node.insert(node.end(), extra.begin(), extra.end());
  return map_hex(node);
}

TEST(TypedRead, TheBytesDecideBeforeTheRecord) {
  const std::string dec = "failed to decode value from canonical dag-cbor: ";
  const std::string refused_seq = body_hex({{"seq", text_hex("1")}});
  const std::string deep = repeat_hex("81", 200) + "00";
  const struct {
    const char* what;
    std::string hex;
    std::string text;
  } cases[] = {
      {"the record's own fault alone", node_hex(refused_seq),
       dec + "Msg(\"invalid type: string \\\"1\\\", expected u64\")"},
      {"then the input ends early", node_hex(refused_seq).substr(0, node_hex(refused_seq).size() - 2), dec + "Eof"},
      {"then bytes follow the value", node_hex(refused_seq) + "00", dec + "TrailingData"},
      {"then a non-minimal head", node_hex(body_hex({{"seq", text_hex("1")}, {"depth", "1800"}})),
       "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)"},
      {"then a NaN", node_hex(body_hex({{"seq", text_hex("1")}, {"depth", "fb7ff8000000000000"}})),
       "failed to encode value as canonical dag-cbor: Msg(\"Struct value cannot be serialized.\")"},
      {"inside the refused value", node_hex(body_hex({{"seq", "82 00 61ff"}})),
       dec + "InvalidUtf8(Utf8Error { valid_up_to: 0, error_len: Some(1) })"},
      {"nested too deep in a later envelope key", node_hex(body_hex(), {{"zzzzzzzz", deep}}) ,
       dec + "DepthLimit"},
      {"nested too deep after a refused envelope field",
       map_hex({{"parents", "00"}, {"payload", body_hex()}, {"zzzzzzzz", deep}}), dec + "DepthLimit"},
      {"a repeated key is the bytes' fault, not a duplicate field",
       node_hex(body_hex({}, {{"seq", "02"}})), dec + "Msg(\"Duplicate map key\")"},
      {"a skipped envelope key is read and checked", node_hex(body_hex(), {{"zzzzzzzz", "1800"}}),
       "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)"},
      {"a skipped envelope key of canonical bytes", node_hex(body_hex(), {{"zzzzzzzz", "00"}}),
       "typed round-trip mismatch: re-encoding the decoded value differs from the input"},
  };
  for (const auto& c : cases) {
    const auto node = decode_event_node(from_hex(c.hex));
    EXPECT_EQ(node ? "ok" : display(node.error()), c.text) << c.what;
  }
}

}  // namespace
}  // namespace vorn::frame
