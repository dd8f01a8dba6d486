/*
 * Tests for naming bytes as content identifiers under the content-addressable profile and reading
 * them back. They cover raw and dag-cbor CIDs, every multibase spelling of one CID, the exact
 * parser and profile error texts, binary CIDs read from the front of a buffer, and field-based
 * ordering. Beneath those they check the varint and multibase helpers, and the display texts of
 * CodecError and StoreError. Most checks go through parse_error_text, which turns success and
 * failure into one comparable string, so each expected value is either "ok " plus the canonical
 * text or the full error message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/multibase.hpp"
#include "agent-frame/src/store_error.hpp"
#include "agent-frame/src/varint.hpp"
#include "agent-frame/tests/cbor_fixtures.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::frame {
namespace {

using testing::from_hex;
using testing::to_hex;

// The raw CID of the empty byte string; its digest is BLAKE3's empty-input vector.
constexpr const char* kEmptyRaw = "bafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi";
constexpr const char* kEmptyRawBinary = "01551e20 af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// When raw is true, the raw-codec profile is required; otherwise the dag-cbor profile is required.
// On success the result is printed back through cid_text, so any accepted spelling must compare
// equal to the canonical lower-case base32 form.
std::string parse_error_text(std::string_view text, bool raw) {
  const auto parsed = raw ? parse_raw_profile_cid(text) : parse_profile_cid(text);
  return parsed ? "ok " + cid_text(*parsed) : display(parsed.error());
}

TEST(Cid, NamesRawBytesWithTheProfile) {
  // The empty input still gets a full 36-byte CID; it does not get an empty or special identifier.
  const Cid empty = cid_for_raw_bytes({});
  EXPECT_EQ(cid_text(empty), kEmptyRaw);
  // Both sides go through hex so that the space in kEmptyRawBinary plays no part in the
  // comparison.
  EXPECT_EQ(fixtures::cid_hex(empty), to_hex(from_hex(kEmptyRawBinary)));
  EXPECT_TRUE(check_raw_profile(empty).has_value());

  const std::vector<std::uint8_t> five = {0x05};
  const auto record = cid_for_canonical_bytes(five);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(cid_text(*record), "bafyr4ieeznaootyoqvv3jo4rem7dzn2bcnjt3styu5htn5m63ksbrfojiy");
  // The same byte 0x05 named as raw instead of as a record changes only the codec, and that
  // already changes the leading text from "bafyr4i" to "bafkr4i".
  EXPECT_EQ(cid_text(cid_for_raw_bytes(five)).substr(0, 7), "bafkr4i");

  // Not canonical: the check's own error, and nothing named.
  const std::vector<std::uint8_t> long_head = {0x18, 0x05};
  const auto refused = cid_for_canonical_bytes(long_head);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, CodecError::Kind::NotCanonical);
}

TEST(Cid, EverySpellingParsesToTheSameCid) {
  // The bytes are decoded from hex at run time, so the literal stays plain ASCII.
  const std::string emoji_form = [] {
    const auto bytes = from_hex(
        "f09f9a80f09faa90f09f9180f09f9898f09f9885f09f92b0f09f96a5f09f9880f09f8dbaf09fa490f09f9aa9f09f8cbff09f8e88"
        "f09f98b2f09f988bf09f9988f09f90b8f09fa4a6f09f8c8af09fa68bf09f9880f09f9986f09f95baf09f9294f09fa68bf09fa49d"
        "e296b6f09f92bbe29c88e29aa0f09f98aef09f98abf09f98b7f09f8ea4f09f918df09f9894f09f9189");
    return std::string(bytes.begin(), bytes.end());
  }();
  const std::string identity_form = [] {
    const auto bytes = from_hex(kEmptyRawBinary);
    // The NUL is built with std::string(1, '\0') because concatenating a literal containing "\0"
    // would stop at the NUL. The binary CID bytes follow it unchanged.
    return std::string(1, '\0') + std::string(bytes.begin(), bytes.end());
  }();
  const std::string spellings[] = {
      kEmptyRaw,
      "BAFKR4IFPCNE3T5PZUGTKAQCN5I3NZSKJTPFSLSNNYEJLPTE2SPFOIHZSMI",
      "bAFKR4IFPCNE3T5PZUGTKAQCN5I3NZSKJTPFSLSNNYEJLPTE2SPFOIHZSMI",  // either case after "b"
      "x/ipfs/bafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi",
      "/ipfs/bafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi",
      "bafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmiaa",  // one extra byte after the digest
      "f01551e20af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
      "F01551E20AF1349B9F5F9A1A6A0404DEA36DCC9499BCB25C9ADC112B7CC9A93CAE41F3262",
      "zb38SHkiAVjwXfC2XSPkt592PtH3rfC4cJYpm5sDCysjY9QAm",
      "ZA38rhKHauJWwEc2wroKT592oTh3REc4BixPL5SdcYSJx9paL",
      "k2cx9itzeu74l5kemlq1z7rtb8bppmrnmjan0zguq3hcdxqy8npn1so2",
      "K2CX9ITZEU74L5KEMLQ1Z7RTB8BPPMRNMJAN0ZGUQ3HCDXQY8NPN1SO2",
      "mAVUeIK8TSbn1+aGmoEBN6jbcyUmbyyXJrcESt8yak8rkHzJi",
      "MAVUeIK8TSbn1+aGmoEBN6jbcyUmbyyXJrcESt8yak8rkHzJi",
      "uAVUeIK8TSbn1-aGmoEBN6jbcyUmbyyXJrcESt8yak8rkHzJi",
      "UAVUeIK8TSbn1-aGmoEBN6jbcyUmbyyXJrcESt8yak8rkHzJi",
      "cafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi======",
      "CAFKR4IFPCNE3T5PZUGTKAQCN5I3NZSKJTPFSLSNNYEJLPTE2SPFOIHZSMI======",
      "v05ahs85f2d4rjtfpk6ja0g2dt8rdpia9jf5ibiddo49bfj4qif5e87pic8",
      "T05AHS85F2D4RJTFPK6JA0G2DT8RDPIA9JF5IBIDDO49BFJ4QIF5E87PIC8======",
      "hyfkthefxnpr5u7x3wgukyonp7e5p31kjuxf1m1pparjmxur41xfqe831ce",
      "0000000010101010100011110001000001010111100010011010010011011100111110101111110011010000110100110101000000100"
      "000001001101111010100011011011011100110010010100100110011011110010110010010111001001101011011100000100010010"
      "101101111100110010011010100100111100101011100100000111110011001001100010",
      "7002524361012742322334765763206465004011572433334622446336262271153340422557462324474534407631142",
      "92588588740628578796277356354571675163073924287271720687094095452511592364178715652706",
      "RQ70H 3:5MIE9E4VRJKTBKB%94.64KPDVJ/Y4L/LLG2/%PYUIY$SSG6",
      emoji_form,
      identity_form,
  };
  // The offending spelling is streamed into the failure message, so one bad spelling does not hide
  // the others.
  for (const std::string& text : spellings) EXPECT_EQ(parse_error_text(text, true), std::string("ok ") + kEmptyRaw) << text;
}

TEST(Cid, ParseFailuresCarryTheParserText) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Every message is the fixed prefix "invalid CID: " followed by the underlying parser's own
  // text, so those texts must stay byte-for-byte stable.
  const Case cases[] = {
      {"b", "invalid CID: Input too short"},
      {"", "invalid CID: Input too short"},
      {"x/ipfs/z", "invalid CID: Input too short"},
      {"xabc", "invalid CID: Failed to parse multihash"},
      {"bajkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi", "invalid CID: Unrecognized CID version"},
      {"bagaa", "invalid CID: failed to fill whole buffer"},  // 01 80: ends inside the codec varint
      {"bahkqahrav4jutopv7gq2nicajxvdnxgjjgn4wjojvxarfn6mtkj4vza7gjra",  // codec varint d5 00
       "invalid CID: Failed to decode unsigned varint format"},
      {"f00551e20", "invalid CID: CIDv0 cannot be specified in CIDv1 format"},
      {"f01551e41", "invalid CID: Failed to parse multihash"},          // digest longer than 64 bytes
      {"f01551e20af13", "invalid CID: Failed to parse multihash"},      // digest cut short
      {"f01559e001020", "invalid CID: Failed to parse multihash"},      // non-minimal hash code varint
      {"f01551e", "invalid CID: Failed to parse multihash"},            // no digest length
      {"f1220af13", "invalid CID: failed to fill whole buffer"},        // CIDv0 digest cut short
      {"f01551E20", "invalid CID: Failed to parse multihash"},          // upper-case digits after "f"
      {"Bafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi", "invalid CID: Failed to parse multihash"},
      {"bafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmj", "invalid CID: Failed to parse multihash"},  // trailing bits
      {"bafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmia", "invalid CID: Failed to parse multihash"},  // impossible length
      {"cafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi", "invalid CID: Failed to parse multihash"},   // padding missing
      {"mAVUeIK8TSbn1+aGmoEBN6jbcyUmbyyXJrcESt8yak8rkHzJi=", "invalid CID: Failed to parse multihash"},
      {"z0b38", "invalid CID: Failed to parse multihash"},  // '0' is not base58
      {"R:::", "invalid CID: Failed to parse multihash"},   // a triple above 65535
      {"\xF0\x9F\x9A\x80\xF0\x9F\x98\x80x", "invalid CID: Failed to parse multihash"},
      {"\xC3\xA9xyz", "invalid CID: Failed to parse multihash"},  // no such prefix
  };
  // All cases use the raw profile, but each fails while being parsed, before any profile check is
  // reached.
  for (const Case& c : cases) EXPECT_EQ(parse_error_text(c.text, true), c.error) << c.text;
}

TEST(Cid, PositionalTextsAreBoundedInLength) {
  // base10, base36 and base58 texts are one big number each: decoding is
  // quadratic in the length, so texts beyond the bound are refused unread.
  const auto with_trailing = [](std::size_t extra) {
    // This appends `extra` bytes after the digest. Trailing bytes after the digest are ignored
    // when parsing, so a text inside the bound still names the empty raw CID.
    std::vector<std::uint8_t> binary = from_hex(kEmptyRawBinary);
    binary.insert(binary.end(), extra, 0xAB);
    std::string text = "z";
    append_base58btc(text, binary);
    return text;
  };
  const std::string inside = with_trailing(600);
  const std::string beyond = with_trailing(800);
  // These two assertions keep the test meaningful if kMaxPositionalSymbols changes: 600 extra
  // bytes must fall inside the bound and 800 beyond it. The minus one drops the 'z' prefix.
  ASSERT_LE(inside.size() - 1, kMaxPositionalSymbols);
  ASSERT_GT(beyond.size() - 1, kMaxPositionalSymbols);
  EXPECT_EQ(parse_error_text(inside, true), std::string("ok ") + kEmptyRaw);
  EXPECT_EQ(parse_error_text(beyond, true), "invalid CID: Failed to parse multihash");
  // 4 << 20 is 4,194,304 symbols of base10, then of base36. Both are refused by the length bound
  // alone, so they fail fast instead of taking quadratic time.
  EXPECT_EQ(parse_error_text("9" + std::string(4 << 20, '1'), true), "invalid CID: Failed to parse multihash");
  EXPECT_EQ(parse_error_text("k" + std::string(4 << 20, '1'), true), "invalid CID: Failed to parse multihash");
  // Bit-aligned bases decode in linear time and take any length.
  EXPECT_EQ(parse_error_text(std::string("f01551e20") + (kEmptyRawBinary + 9) + std::string(4 << 20, '0'), true),
            std::string("ok ") + kEmptyRaw);
}

// The checks run in the order version, codec, hash code, digest length, and only the first failing
// check is reported. For example, a V0 CID reports its version under either profile.
TEST(Cid, ProfileChecksNameTheFirstDifference) {
  struct Case {
    const char* text;
    bool raw;  // which profile the place requires
    const char* detail;
  };
  const Case cases[] = {
      {"QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG", false, "expected CIDv1, got V0"},
      {"QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG", true, "expected CIDv1, got V0"},
      {"x/ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG", true, "expected CIDv1, got V0"},
      {kEmptyRaw, false, "expected dag-cbor codec 0x71, got 0x55"},
      {"bafyr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi", true, "expected raw codec 0x55, got 0x71"},
      {"bafkreifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi", true, "expected BLAKE3 multihash 0x1e, got 0x12"},
      {"bafkr4efpcne3t5pzugtkaqcn5i3nzskj", true, "expected a 32-byte digest, got 16 bytes"},
      {"f01f0031e00", true, "expected raw codec 0x55, got 0x1f0"},  // codec 0x1f0, hex without leading zeros
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error_text(c.text, c.raw), std::string("CID is not the content-addressable profile: ") + c.detail)
        << c.text;
  }
  // The dag-cbor profile accepts a record CID whose digest is the empty raw input's digest. The
  // check looks only at the header fields and the digest length, never at which content was
  // hashed.
  EXPECT_EQ(parse_error_text("bafyr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi", false),
            "ok bafyr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi");
}

TEST(Cid, CidV0PrintsAsBareBase58) {
  // parse_cid_text applies no profile, so V0 is accepted here.
  const auto v0 = parse_cid_text("QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG");
  ASSERT_TRUE(v0.has_value());
  EXPECT_EQ(v0->version, CidVersion::V0);
  EXPECT_EQ(v0->codec, kDagPbCodec);
  // A V0 binary is the bare multihash (0x12, 0x20, then 32 bytes), with no version or codec
  // varint; its codec is implied as dag-pb.
  EXPECT_EQ(fixtures::cid_hex(*v0), "12209d6c2be50f706953479ab9df2ce3edca90b68053c00b3004b7f0accbe1e8eedf");
  EXPECT_EQ(cid_text(*v0), "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG");
}

// cid_from_bytes reads one CID from the front of a buffer and reports how many bytes it used. For
// example, 4 header bytes plus 32 digest bytes give 36, and the trailing ffff is left unread.
TEST(Cid, BinaryFormsReadUpToTheDigest) {
  struct Case {
    const char* hex;
    const char* result;  // the CID's text, or the parser's text
    std::size_t size;    // bytes consumed
  };
  const Case cases[] = {
      {"01551e20 af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262 ffff", kEmptyRaw, 36},
      {"01 f001 1e 00", "bahyachqa", 5},  // a two-byte codec varint, empty digest
      {"", "failed to fill whole buffer", 0},
      {"01", "failed to fill whole buffer", 0},
      {"0180", "failed to fill whole buffer", 0},
      {"01ffffffffffffffffff02", "Failed to decode unsigned varint format", 0},  // beyond 64 bits
      {"02 55", "Unrecognized CID version", 0},
      {"00 55", "CIDv0 cannot be specified in CIDv1 format", 0},
  };
  for (const Case& c : cases) {
    const auto read = cid_from_bytes(from_hex(c.hex));
    if (read) {
      EXPECT_EQ(cid_text(read->cid), c.result) << c.hex;
      EXPECT_EQ(read->size, c.size) << c.hex;
    } else {
      // This error type displays the parser text alone, without the "invalid CID: " prefix that
      // parse_error_text shows.
      EXPECT_EQ(display(read.error()), c.result) << c.hex;
    }
  }
}

TEST(Cid, OrderComparesFieldsNotTexts) {
  // Each CID built here is profile-shaped, with BLAKE3 and a 32-byte digest. Only the codec and a
  // uniform digest byte vary.
  auto make = [](std::uint64_t codec, std::uint8_t fill) {
    Cid cid;
    cid.codec = codec;
    cid.hash_code = kBlake3Code;
    cid.digest_len = kProfileDigestLen;
    std::fill_n(cid.digest.begin(), kProfileDigestLen, fill);
    return cid;
  };
  const Cid record_low = make(kDagCborCodec, 0x00);
  const Cid raw_high = make(kRawCodec, 0xFF);
  const Cid raw_low = make(kRawCodec, 0x00);
  // The raw codec 0x55 sorts before dag-cbor 0x71 even though this raw digest is all 0xFF. The
  // codec is compared before the digest.
  EXPECT_LT(raw_high, record_low);
  // Digests beginning 0x19 and 0x1a print as "bafkr4iaz..." and "bafkr4ia2...":
  // the text order is the opposite of the CID order.
  const Cid first = make(kRawCodec, 0x19);
  Cid second = first;
  second.digest[0] = 0x1A;
  EXPECT_LT(first, second);
  // The base32 alphabet puts letters before digits, but ASCII puts '2' before 'z'. So 0x19 < 0x1a
  // in bytes while "bafkr4iaz" > "bafkr4ia2" as text.
  EXPECT_GT(cid_text(first).substr(0, 9), cid_text(second).substr(0, 9));
  const std::set<Cid> sorted = {record_low, raw_high, raw_low};
  EXPECT_EQ(std::vector<Cid>(sorted.begin(), sorted.end()), (std::vector<Cid>{raw_low, raw_high, record_low}));

  Cid v0 = make(kDagPbCodec, 0xFF);
  v0.version = CidVersion::V0;
  // The version is compared first.
  EXPECT_LT(v0, raw_low);  // V0 before V1 whatever the codec
  Cid short_digest = make(kRawCodec, 0xFF);
  short_digest.digest_len = 16;
  // The first 16 bytes stay 0xFF, above raw_low's 0x00. The only way short_digest can sort first
  // is that a digest_len of 16 is below 32.
  std::fill(short_digest.digest.begin() + 16, short_digest.digest.end(), 0);
  EXPECT_LT(short_digest, raw_low);  // the digest length decides before the bytes
}

// read_uvarint accepts only minimal encodings that fit in 64 bits. Writing each accepted value
// back must reproduce the input hex exactly. For example, "8001" reads as 0 + (1 << 7) = 128.
// "8000" and "ff00" end in a zero continuation byte, so they are not minimal. The tenth byte of a
// 64-bit varint may only be 01, and an eleventh byte is never allowed.
TEST(Varint, MinimalSixtyFourBitVarints) {
  struct Case {
    const char* hex;
    bool ok;
    std::uint64_t value;  // or 1 for Truncated, 2 for Malformed
  };
  const Case cases[] = {
      {"00", true, 0},
      {"7f", true, 127},
      {"8001", true, 128},
      {"ffffffffffffffffff01", true, ~std::uint64_t{0}},
      {"8000", false, 2},
      {"ff00", false, 2},
      {"ffffffffffffffffff02", false, 2},
      {"ffffffffffffffffffff01", false, 2},
      {"", false, 1},
      {"80", false, 1},
      {"ffffffff", false, 1},
  };
  for (const Case& c : cases) {
    const auto read = read_uvarint(from_hex(c.hex));
    ASSERT_EQ(read.has_value(), c.ok) << c.hex;
    if (read) {
      EXPECT_EQ(read->value, c.value) << c.hex;
      std::uint8_t written[kMaxUvarintBytes];
      const std::size_t size = write_uvarint(written, read->value);
      EXPECT_EQ(to_hex({written, size}), c.hex);
    } else {
      // A missing byte after a set continuation bit is reported as Truncated; every other refusal
      // is reported as Malformed.
      EXPECT_EQ(read.error(), c.value == 1 ? VarintFault::Truncated : VarintFault::Malformed) << c.hex;
    }
  }
}

TEST(Multibase, PaddedAndUnpaddedLengths) {
  struct Case {
    const char* text;
    const char* hex;  // nullptr: refused
  };
  // The bit-aligned bases need whole bytes and zero leftover bits. In "bme", the letters m=12 and
  // e=4 give 01100 00100, which is 0x61 with leftover bits 00. In "bmf", f=5 leaves 01, so it is
  // refused. In base8, "302" gives 011 000 010, which is 0x61 with one zero bit left over. "01"
  // gives only 6 bits and is refused. In base2, eight digits after the prefix make one byte, and a
  // ninth digit is refused. Padded base32 needs exactly the padding that completes its 8-symbol
  // group. In base58 and base10, each leading zero symbol becomes one zero byte.
  const Case cases[] = {
      {"f", ""},          {"fa", nullptr},     {"b", ""},           {"bme", "61"},   {"bmf", nullptr},
      {"cme======", "61"}, {"cme=====", nullptr}, {"cm=======", nullptr}, {"c========", nullptr},
      {"mYQ", "61"},      {"mYR", nullptr},    {"MYQ==", "61"},     {"MYQ=", nullptr}, {"m", ""},
      {"701", nullptr},   {"7302", "61"},      {"001100001", "61"}, {"0011000010", nullptr},
      {"z", ""},          {"z1", "00"},        {"z11", "0000"},     {"9", ""},       {"900", "0000"},
      {"R", ""},          {"R72", "61"},       {"RGW", nullptr},    {"R0", nullptr},
  };
  for (const Case& c : cases) {
    const auto decoded = multibase_decode(c.text);
    if (c.hex == nullptr) {
      EXPECT_FALSE(decoded.has_value()) << c.text;
    } else {
      ASSERT_TRUE(decoded.has_value()) << c.text;
      EXPECT_EQ(to_hex(*decoded), c.hex) << c.text;
    }
  }
}

TEST(Multibase, Base32WritesWholeGroupsAndTails) {
  // Every tail length of a 5-byte group, appended after text already there.
  const std::pair<std::string_view, std::string_view> known[] = {
      {"", ""},           {"f", "my"},           {"fo", "mzxq"},           {"foo", "mzxw6"},
      {"foob", "mzxw6yq"}, {"fooba", "mzxw6ytb"}, {"foobar", "mzxw6ytboi"}, {"foobarbazqu", "mzxw6ytbojrgc6trou"},
  };
  for (const auto& [plain, encoded] : known) {
    std::string out = "b";
    // The encoder appends to text already in `out`, so the "b" prefix must survive in front of the
    // output.
    append_base32_lower(out, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    EXPECT_EQ(out, "b" + std::string(encoded)) << plain;
  }
  std::vector<std::uint8_t> bytes;
  // Lengths 0 through 41 cover every tail length of a 5-byte group several times. The cast wraps
  // 0xff - 37 * length modulo 256, which gives varied byte values.
  for (int length = 0; length <= 41; ++length) {
    std::string out = "b";
    append_base32_lower(out, bytes);
    const auto decoded = multibase_decode(out);
    ASSERT_TRUE(decoded.has_value()) << length;
    EXPECT_EQ(*decoded, bytes) << length;
    bytes.push_back(static_cast<std::uint8_t>(0xff - 37 * length));
  }
}

TEST(CodecError, DisplayTexts) {
  struct Case {
    CodecError error;
    const char* text;
  };
  const Case cases[] = {
      {CodecError::encode(EncodeFault::msg(kNonFiniteFloatMessage)),
       "failed to encode value as canonical dag-cbor: Msg(\"Float must be a finite number, not Infinity or NaN\")"},
      {CodecError::encode(EncodeFault{EncodeFault::Kind::Write, "Os { code: 28 }"}),
       "failed to encode value as canonical dag-cbor: Write(Os { code: 28 })"},
      {CodecError::decode(DecodeFault::of(DecodeFault::Kind::Eof)), "failed to decode value from canonical dag-cbor: Eof"},
      {CodecError::content_verification(kEmptyRaw, "bafyr4ieeznaootyoqvv3jo4rem7dzn2bcnjt3styu5htn5m63ksbrfojiy"),
       "content verification failed: expected bafkr4ifpcne3t5pzugtkaqcn5i3nzskjtpfslsnnyejlpte2spfoihzsmi, computed "
       "bafyr4ieeznaootyoqvv3jo4rem7dzn2bcnjt3styu5htn5m63ksbrfojiy"},
      {CodecError::not_canonical(), "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)"},
      {CodecError::typed_round_trip(), "typed round-trip mismatch: re-encoding the decoded value differs from the input"},
      {CodecError::invalid_cid("Input too short"), "invalid CID: Input too short"},
      {CodecError::not_profile("expected CIDv1, got V0"), "CID is not the content-addressable profile: expected CIDv1, got V0"},
  };
  // A message fault quotes its text inside Msg("..."). Other faults print their kind with no
  // quotes.
  for (const Case& c : cases) EXPECT_EQ(display(c.error), c.text);

  // Inside a typed reader the CodecError becomes a message fault, escaped once more.
  const auto refused = parse_profile_cid(kEmptyRaw);
  ASSERT_FALSE(refused.has_value());
  // This converts a profile refusal into the message fault that a typed reader would raise. Its
  // whole display text then becomes the quoted message, one level deeper.
  const DecodeFault inner = codec_error_to_decode_error(refused.error());
  EXPECT_EQ(display(CodecError::decode(inner)),
            "failed to decode value from canonical dag-cbor: Msg(\"CID is not the content-addressable profile: "
            "expected dag-cbor codec 0x71, got 0x55\")");
}

TEST(StoreError, DisplayTexts) {
  const Cid empty = cid_for_raw_bytes({});
  struct Case {
    StoreError error;
    std::string text;
  };
  const Case cases[] = {
      {StoreError::not_found(empty), std::string("node not found: ") + kEmptyRaw},
      {StoreError::codec_error(CodecError::not_canonical()),
       "bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)"},
      {StoreError::backend(StoreOp::Get, "No such file or directory (os error 2)"), "store backend error during get"},
      {StoreError::backend(StoreOp::Insert, "No space left on device (os error 28)"), "store backend error during insert"},
      {StoreError::collision(empty), std::string("content-id collision: ") + kEmptyRaw + " already holds different bytes"},
      {StoreError::typed_read_identity(empty),
       std::string("typed read did not preserve the identity named by ") + kEmptyRaw},
  };
  for (const Case& c : cases) EXPECT_EQ(display(c.error), c.text);
}

}  // namespace
}  // namespace vorn::frame
