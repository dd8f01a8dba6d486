/*
 * Checks the canonical DAG-CBOR path end to end. check_canonical_dag_cbor and
 * decode_canonical_dag_cbor read with the strict reader, re-encode with the writer and compare
 * bytes, and the tables pin the exact displayed text of each stage's failure. Writer tables fix
 * the shortest heads, link forms, map key order and which container's message a nested failure
 * reports. A typed test drives read_typed_canonical with a lenient record reader and its own
 * writer, and a last table fixes how each DecodeFault kind displays.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/cbor_writer.hpp"
#include "agent-frame/src/cid.hpp"
#include "agent-frame/tests/dag_value.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::frame {
namespace {

using testing::from_hex;
using testing::repeat_hex;
using testing::to_hex;

// Digest of the link that cid_for_raw_bytes({}) encodes to, as the writer's link test spells out;
// the check and decode tables reuse it to build a known-good link.
constexpr const char* kEmptyDigest = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// Collapses the check into one string, "ok" or the displayed error, so each table row is a single
// expected text.
std::string check_text(const std::vector<std::uint8_t>& bytes) {
  const auto checked = check_canonical_dag_cbor(bytes);
  return checked ? "ok" : display(checked.error());
}

// Hex of the writer's bytes on success, otherwise the displayed encode fault, so rows compare
// plain strings either way.
std::string encode_text(const DagValue& value) {
  const auto encoded = encode_dag_value(value);
  return encoded ? to_hex(*encoded) : display(encoded.error());
}

DagValue text(const char* s) { return DagValue(std::string(s)); }
DagValue integer(std::int64_t v) { return DagValue(DagInt::from(v)); }

// The outcome of each row shows which stage stopped it: a decode-prefixed fault from the reader,
// an encode-prefixed one from the writer, or nc when both succeed but the bytes differ, as with
// 1805, which reads as 5 and rewrites as 05.
TEST(CanonicalCheck, AcceptsOnlyWhatTheWriterWrites) {
  const std::string nc = "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)";
  const std::string dec = "failed to decode value from canonical dag-cbor: ";
  const std::string enc = "failed to encode value as canonical dag-cbor: ";
  // Finite-float refusal as the writer reports it; a non-finite float passes the reader, so it
  // surfaces with the encode prefix.
  const std::string nan_text = enc + "Msg(\"Float must be a finite number, not Infinity or NaN\")";
  // A well-formed link: tag 42, a byte string of 0x25 = 37 bytes, then a zero byte, the four bytes
  // 01 55 1e 20 and the 32-byte digest.
  const std::string link = std::string("d82a5825 00 01551e20 ") + kEmptyDigest;
  struct Case {
    std::string hex;
    std::string result;
  };
  // In the nesting rows, a container at the deepest admitted level passes only while empty, since
  // a list or map holding anything puts its contents one level past the limit; 127 one-entry maps
  // pass just as 127 lists do. A tag head in two bytes and a link with a byte after the digest
  // both read fine but rewrite differently, so they are not canonical rather than undecodable.
  const Case cases[] = {
      // Heads: only the shortest argument form.
      {"05", "ok"},
      {"1805", nc},
      {"1817", nc},
      {"1818", "ok"},
      {"190018", nc},
      {"1b ffffffffffffffff", "ok"},
      {"3b ffffffffffffffff", "ok"},  // -2^64
      {"1c", dec + "Mismatch { expect_major: 0, byte: 28 }"},
      {"5e", dec + "Mismatch { expect_major: 2, byte: 94 }"},
      // Map keys: shorter first, then by bytes; each key once; text only.
      {"a2 626262 01 6161 02", nc},
      {"a2 6161 01 626262 02", "ok"},
      {"a2 6162 01 626161 02", "ok"},  // "b" before "aa"
      {"a2 626161 01 6162 02", nc},
      {"a2 6161 01 6161 02", dec + "Msg(\"Duplicate map key\")"},
      {"a3 6162 01 6161 02 6162 03", dec + "Msg(\"Duplicate map key\")"},  // repeat after the order broke
      {"a2 6161 f7 6161 02", dec + "Unsupported { byte: 247 }"},         // the value is read before the repeat is seen
      {"a1 01 02", dec + "Mismatch { expect_major: 3, byte: 1 }"},
      {"a1 7f 6161 ff 01", dec + "IndefiniteSize"},
      {"a1 7818 " + repeat_hex("61", 24) + " 01", "ok"},
      // Floats: always eight bytes, always finite.
      {"fa 3f800000", nc},
      {"fb 3ff0000000000000", "ok"},
      {"fb 8000000000000000", "ok"},  // -0.0
      {"fb 7ff8000000000000", nan_text},
      {"fb 7ff0000000000000", nan_text},
      {"fa 7fc00000", nan_text},  // the widened NaN is refused by the writer before the comparison
      {"82 fb7ff8000000000000 1805", enc + "Msg(\"List element cannot be serialized\")"},
      {"a1 6161 fb7ff8000000000000", enc + "Msg(\"Struct value cannot be serialized.\")"},
      {"f9 3c00", dec + "Unsupported { byte: 249 }"},
      // Simple values.
      {"f4", "ok"},
      {"f5", "ok"},
      {"f6", "ok"},
      {"f7", dec + "Unsupported { byte: 247 }"},
      {"f8 20", dec + "Unsupported { byte: 248 }"},
      {"e0", dec + "Unsupported { byte: 224 }"},
      {"fc", dec + "Unsupported { byte: 252 }"},
      // Strings.
      {"63 e282ac", "ok"},
      {"62 c328", dec + "InvalidUtf8(Utf8Error { valid_up_to: 0, error_len: Some(1) })"},
      {"63 61e282", dec + "InvalidUtf8(Utf8Error { valid_up_to: 1, error_len: None })"},
      {"5f 41 00 ff", dec + "IndefiniteSize"},
      {"7f ff", dec + "IndefiniteSize"},
      // Framing.
      {"", dec + "Eof"},
      {"0500", dec + "TrailingData"},
      {"9fff", dec + "IndefiniteSize"},
      {"ff", dec + "IndefiniteSize"},
      {"82 01", dec + "Eof"},
      {"19 01", dec + "Eof"},
      {"5a ffffffff 00", dec + "Eof"},  // a declared length beyond the input
      {"9b ffffffffffffffff 00", dec + "Eof"},
      {"bb ffffffffffffffff 6161 00", dec + "Eof"},
      // Tags: only 42, over a zero byte and a CID.
      {"c1 00", dec + "TypeMismatch { name: \"CBOR tag\", byte: 1 }"},
      {"d9 0100 00", dec + "TypeMismatch { name: \"CBOR tag\", byte: 0 }"},
      {link, "ok"},
      {"d9 002a 5825 00 01551e20 " + std::string(kEmptyDigest), nc},
      {"d82a 5826 00 01551e20 " + std::string(kEmptyDigest) + " 00", nc},  // extra bytes after the digest
      {"d82a 420102", dec + "Msg(\"Invalid CID\")"},
      {"d82a 4100", dec + "Msg(\"Invalid CID\")"},
      {"d82a 01", dec + "Unsupported { byte: 1 }"},
      {"d82a 45 00 00 550000", dec + "Msg(\"Failed to deserialize CID: CIDv0 cannot be specified in CIDv1 format\")"},
      {"d82a 43 00 0180", dec + "Msg(\"Failed to deserialize CID: failed to fill whole buffer\")"},
      {"d82a 45 00 01551e20", dec + "Msg(\"Failed to deserialize CID: Failed to parse multihash\")"},
      {"d82a 5823 00 1220 " + repeat_hex("00", 32), "ok"},  // a CIDv0 link is DAG-CBOR; profiles are checked by typed readers
      // Nesting: the budget of 256 units admits depth 127.
      {repeat_hex("81", 127) + "00", "ok"},
      {repeat_hex("81", 128) + "00", dec + "DepthLimit"},
      {repeat_hex("81", 127) + "80", "ok"},
      {repeat_hex("81", 127) + "a0", "ok"},
      {repeat_hex("81", 127) + "a1 6161 00", dec + "DepthLimit"},
      {repeat_hex("a1 6161", 127) + "00", "ok"},
      {repeat_hex("a1 6161", 128) + "00", dec + "DepthLimit"},
      {repeat_hex("81", 300), dec + "DepthLimit"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_text(from_hex(c.hex)), c.result) << c.hex;
}

// Decoding returns the value it read, not just a verdict: entries stay in their canonical order
// and the link comes back equal to cid_for_raw_bytes({}).
TEST(CanonicalCheck, KeepsTheValueItRead) {
  const auto value = decode_canonical_dag_cbor(from_hex("a2 6161 82 f5 f6 6162 d82a5825 00 01551e20" + std::string(kEmptyDigest)));
  ASSERT_TRUE(value.has_value());
  const DagMap* map = value->get_if<DagMap>();
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ((*map)[0].key, "a");
  EXPECT_EQ((*map)[0].value, DagValue(DagList{DagValue(true), DagValue(nullptr)}));
  EXPECT_EQ((*map)[1].value, DagValue(cid_for_raw_bytes({})));
}

TEST(Writer, ShortestHeads) {
  struct Case {
    DagValue value;
    std::string hex;
  };
  // Boundaries of each head size: 23 fits in the initial byte (17), 24 needs one extra byte
  // (1818), 256 two (190100), 65536 four, 2^32 eight. Negatives store -1 - n, so -1 is 20, -25 is
  // 3818, and the int64 minimum has argument 2^63 - 1. Floats are always written in eight bytes,
  // even 1.5, which would fit a narrower form.
  const Case cases[] = {
      {integer(0), "00"},
      {integer(23), "17"},
      {integer(24), "1818"},
      {integer(255), "18ff"},
      {integer(256), "190100"},
      {integer(65535), "19ffff"},
      {integer(65536), "1a00010000"},
      {integer(4294967295), "1affffffff"},
      {integer(4294967296), "1b0000000100000000"},
      {DagValue(DagInt{false, ~std::uint64_t{0}}), "1bffffffffffffffff"},
      {integer(-1), "20"},
      {integer(-24), "37"},
      {integer(-25), "3818"},
      {integer(std::numeric_limits<std::int64_t>::min()), "3b7fffffffffffffff"},
      {DagValue(DagInt{true, ~std::uint64_t{0}}), "3bffffffffffffffff"},
      {text(""), "60"},
      {text("a"), "6161"},
      {DagValue(std::string(24, 'x')), "7818787878787878787878787878787878787878787878787878"},
      {DagValue(DagBytes{0x00, 0xFF}), "4200ff"},
      {DagValue(DagBytes(256, 0x01)), "590100" + repeat_hex("01", 256)},
      {DagValue(1.0), "fb3ff0000000000000"},
      {DagValue(-0.0), "fb8000000000000000"},
      {DagValue(static_cast<double>(1.5f)), "fb3ff8000000000000"},
      {DagValue(true), "f5"},
      {DagValue(false), "f4"},
      {DagValue(), "f6"},
      {DagValue(DagList{}), "80"},
      {DagValue(DagMap{}), "a0"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_text(c.value), c.hex);
}

TEST(Writer, LinksAndMapOrder) {
  // The 37 bytes are the zero byte, four bytes of version, codec, hash code and digest length, and
  // the 32-byte digest.
  EXPECT_EQ(encode_text(DagValue(cid_for_raw_bytes({}))), std::string("d82a58250001551e20") + kEmptyDigest);
  // Links of other sizes come back as they were read: a byte string head of one
  // byte below 24 bytes of content, of two from 24 on.
  const std::vector<std::string> links = {
      "d82a 48 00 01 55 00 03 616263",
      "d82a 57 00 01 55 00 12 " + repeat_hex("ab", 18),
      "d82a 5818 00 01 55 00 13 " + repeat_hex("ab", 19),
      "d82a 5823 00 1220 " + repeat_hex("00", 32),
  };
  // Byte counts around the head boundary: 8 and 23 bytes of content take a one-byte head (48, 57),
  // while 24 takes 5818. The CIDv0 link stays in its two-byte-prefix form, 35 bytes.
  for (const std::string& hex : links) {
    const auto value = decode_canonical_dag_cbor(from_hex(hex));
    ASSERT_TRUE(value.has_value()) << hex;
    EXPECT_EQ(encode_text(*value), to_hex(from_hex(hex)));
  }

  // Entries sorted by their encodings: shorter keys first, then bytewise.
  const DagValue map(DagMap{{"bb", integer(1)}, {"a", integer(2)}, {"b", integer(3)}, {"", integer(4)}, {"\xC3\xA9", integer(5)}});
  // Five keys sorted by encoded key: the empty key, then the one-byte "a" and "b", then the
  // two-byte "bb" before the two-byte é, since 62 < c3.
  EXPECT_EQ(encode_text(map), to_hex(from_hex("a5 60 04 6161 02 6162 03 626262 01 62c3a9 05")));
}

// Errors from nested values carry the message of the outermost list or map, not of the float
// itself: a list holding a map holding an infinity reports the list. A repeated key makes the
// writer fail too, not only the reader.
TEST(Writer, FailuresKeepTheOutermostText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string prefix = "failed to encode value as canonical dag-cbor: ";
  struct Case {
    DagValue value;
    std::string text;
  };
  const Case cases[] = {
      {DagValue(nan), "Msg(\"Float must be a finite number, not Infinity or NaN\")"},
      {DagValue(-inf), "Msg(\"Float must be a finite number, not Infinity or NaN\")"},
      {DagValue(DagList{DagValue(nan)}), "Msg(\"List element cannot be serialized\")"},
      {DagValue(DagMap{{"a", DagValue(nan)}}), "Msg(\"Struct value cannot be serialized.\")"},
      {DagValue(DagList{integer(1), DagValue(DagMap{{"a", DagValue(inf)}})}), "Msg(\"List element cannot be serialized\")"},
      {DagValue(DagMap{{"a", DagValue(DagList{DagValue(nan)})}}), "Msg(\"Struct value cannot be serialized.\")"},
      {DagValue(DagMap{{"a", integer(1)}, {"a", integer(2)}}), "Msg(\"Duplicate map key\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_text(c.value), prefix + c.text);

  // A failed write leaves nothing behind in the caller's buffer.
  std::vector<std::uint8_t> out = {0xAA};
  // The list head and the 1 come before the NaN in the value, so anything emitted before the
  // failure must be gone from out.
  EXPECT_FALSE(write_dag_value(out, DagValue(DagList{integer(1), DagValue(nan)})).has_value());
  EXPECT_EQ(to_hex(out), "aa");
}

// A small record for the typed round trip: {start, end}, read leniently (an
// unknown key is skipped) so that only the byte comparison refuses it.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Accepts any map: keys other than start and end are ignored, and so is either key with a
// non-integer value; a missing or ignored field yields the missing-field fault.
std::expected<Span, DecodeFault> read_span(const DagValue& value) {
  const DagMap* map = value.get_if<DagMap>();
  if (map == nullptr) return std::unexpected(DecodeFault::msg("invalid type: expected struct Span"));
  std::optional<std::uint64_t> start, end;
  for (const DagEntry& entry : *map) {
    const DagInt* number = entry.value.get_if<DagInt>();
    if (entry.key == "start" && number != nullptr) start = number->argument;
    if (entry.key == "end" && number != nullptr) end = number->argument;
  }
  if (!start) return std::unexpected(DecodeFault::msg("missing field `start`"));
  if (!end) return std::unexpected(DecodeFault::msg("missing field `end`"));
  return Span{*start, *end};
}

// The map is built start-first, but the writer sorts keys, so "end" (three bytes) is written
// before "start" (five).
std::expected<std::vector<std::uint8_t>, EncodeFault> write_span(const Span& span) {
  std::vector<std::uint8_t> out;
  auto written = write_dag_value(out, DagValue(DagMap{{"start", DagInt{false, span.start}}, {"end", DagInt{false, span.end}}}));
  if (!written) return std::unexpected(std::move(written.error()));
  return out;
}

TEST(TypedRoundTrip, OnlyTheTypesOwnBytesAreAccepted) {
  struct Case {
    const char* hex;
    const char* result;
  };
  // Exact canonical bytes pass. A canonical map with an extra key reads leniently into {3, 10},
  // but write_span drops the key, so the typed comparison refuses it. The reader's own fault comes
  // back under the decode prefix. Keys in start-before-end order fail the general canonical check
  // before typing matters.
  const Case cases[] = {
      {"a2 63656e64 0a 657374617274 03", "ok 3..10"},
      {"a3 6178 00 63656e64 0a 657374617274 03",
       "typed round-trip mismatch: re-encoding the decoded value differs from the input"},  // unknown key, canonical
      {"a1 63656e64 0a", "failed to decode value from canonical dag-cbor: Msg(\"missing field `start`\")"},
      {"a2 657374617274 03 63656e64 0a", "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)"},
  };
  for (const Case& c : cases) {
    const auto span = read_typed_canonical(from_hex(c.hex), read_span, write_span);
    const std::string result =
        span ? "ok " + std::to_string(span->start) + ".." + std::to_string(span->end) : display(span.error());
    EXPECT_EQ(result, c.result) << c.hex;
  }
}

TEST(DecodeFault, DisplayForms) {
  using Kind = DecodeFault::Kind;
  struct Case {
    DecodeFault fault;
    const char* text;
  };
  // Msg quotes its text and escapes the quote and newline; kinds with data print it as named
  // fields in braces; bare kinds print just their name.
  const Case cases[] = {
      {DecodeFault::msg("say \"hi\"\n"), "Msg(\"say \\\"hi\\\"\\n\")"},
      {DecodeFault{Kind::Read, "Os { code: 5 }"}, "Read(Os { code: 5 })"},
      {DecodeFault::of(Kind::Eof), "Eof"},
      {DecodeFault::mismatch(3, 1), "Mismatch { expect_major: 3, byte: 1 }"},
      {DecodeFault::type_mismatch("CBOR tag", 1), "TypeMismatch { name: \"CBOR tag\", byte: 1 }"},
      {DecodeFault::of(Kind::CastOverflow), "CastOverflow"},
      {DecodeFault::overflow("u64"), "Overflow { name: \"u64\" }"},
      {DecodeFault{Kind::RequireBorrowed, "str"}, "RequireBorrowed { name: \"str\" }"},
      {DecodeFault{DecodeFault::Kind::RequireLength, "digest", 32, 16}, "RequireLength { name: \"digest\", expect: 32, value: 16 }"},
      {DecodeFault::unsupported(249), "Unsupported { byte: 249 }"},
      {DecodeFault::of(Kind::DepthLimit), "DepthLimit"},
      {DecodeFault::of(Kind::TrailingData), "TrailingData"},
      {DecodeFault::of(Kind::IndefiniteSize), "IndefiniteSize"},
  };
  for (const Case& c : cases) EXPECT_EQ(display(c.fault), c.text);
}

}  // namespace
}  // namespace vorn::frame
