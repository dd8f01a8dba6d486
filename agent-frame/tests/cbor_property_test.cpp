// Properties of the codec over generated values: everything the writer
// produces passes the canonical check, reads back as the same value and
// re-encodes to the same bytes; and for any input the reader accepts
// (mutations of canonical bytes included), what the writer makes of the value
// is itself canonical.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/cbor_reader.hpp"
#include "agent-frame/src/cbor_validator.hpp"
#include "agent-frame/src/cbor_writer.hpp"
#include "agent-frame/tests/dag_value.hpp"
#include "platform/testing/hex.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::frame {
namespace {

class ValueGenerator {
 public:
  explicit ValueGenerator(std::uint64_t seed) : rng_(seed) {}

  DagValue value(int depth) {
    const int kinds = depth > 0 ? 11 : 9;
    switch (pick(kinds)) {
      case 0: return DagValue();
      case 1: return DagValue(pick(2) == 1);
      case 2: return DagValue(integer());
      case 3: return DagValue(real());
      case 4: return DagValue(text(pick(3) == 0 ? 300 : 24));
      case 5: {
        DagBytes bytes(length(300));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng_());
        return DagValue(std::move(bytes));
      }
      case 6: case 7: return DagValue(cid());
      case 8: return DagValue(integer());
      case 9: {
        DagList list(pick(7));
        for (auto& element : list) element = value(depth - 1);
        return DagValue(std::move(list));
      }
      default: {
        // Sizes on both sides of the writer's insertion-sort limit.
        const std::size_t size = pick(4) == 0 ? 15 + pick(20) : pick(5);
        std::set<std::string> keys;
        while (keys.size() < size) keys.insert(text(pick(2) == 0 ? 3 : 30));
        DagMap map;
        for (const std::string& key : keys) map.push_back({key, value(depth - 1)});
        std::shuffle(map.begin(), map.end(), rng_);
        return DagValue(std::move(map));
      }
    }
  }

  // A chain of one-element lists and maps around a scalar.
  DagValue chain(std::size_t levels) {
    DagValue inner = DagValue(integer());
    for (std::size_t i = 0; i < levels; ++i) {
      if (pick(2) == 0) inner = DagValue(DagList{std::move(inner)});
      else inner = DagValue(DagMap{{text(4), std::move(inner)}});
    }
    return inner;
  }

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  std::mt19937_64& rng() { return rng_; }

 private:
  std::size_t length(std::size_t max) {
    static constexpr std::size_t kEdges[] = {0, 1, 23, 24, 255, 256};
    return pick(3) == 0 ? std::min(max, kEdges[pick(std::size(kEdges))]) : pick(max + 1);
  }

  DagInt integer() {
    static constexpr std::uint64_t kEdges[] = {0, 23, 24, 255, 256, 65535, 65536, 0xFFFFFFFF, 0x100000000, ~std::uint64_t{0}};
    const std::uint64_t argument = pick(2) == 0 ? kEdges[pick(std::size(kEdges))] : rng_() >> pick(64);
    return DagInt{pick(2) == 0, argument};
  }

  double real() {
    static constexpr double kEdges[] = {0.0, -0.0, 1.0, 1.5, -2.5, 1e300, 5e-324, 0.1};
    if (pick(2) == 0) return kEdges[pick(std::size(kEdges))];
    for (;;) {
      const double value = std::bit_cast<double>(rng_());
      if (std::isfinite(value)) return value;
    }
  }

  std::string text(std::size_t max) {
    std::string out;
    const std::size_t count = length(max);
    for (std::size_t i = 0; i < count; ++i) {
      char32_t cp;
      switch (pick(4)) {
        case 0: cp = static_cast<char32_t>(0x80 + pick(0x780)); break;
        case 1: cp = static_cast<char32_t>(0x800 + pick(0xD000 - 0x800)); break;
        case 2: cp = static_cast<char32_t>(0x10000 + pick(0x100000)); break;
        default: cp = static_cast<char32_t>(pick(0x80)); break;
      }
      text::append_utf8(out, cp);
    }
    return out;
  }

  Cid cid() {
    Cid cid;
    if (pick(8) == 0) {
      cid.version = CidVersion::V0;
      cid.codec = kDagPbCodec;
      cid.hash_code = kSha2_256Code;
      cid.digest_len = 32;
    } else {
      cid.codec = pick(2) == 0 ? (pick(2) == 0 ? kRawCodec : kDagCborCodec) : rng_() >> pick(64);
      cid.hash_code = pick(2) == 0 ? kBlake3Code : rng_() >> pick(64);
      cid.digest_len = static_cast<std::uint8_t>(pick(2) == 0 ? kProfileDigestLen : pick(kMaxDigestLen + 1));
    }
    for (std::size_t i = 0; i < cid.digest_len; ++i) cid.digest[i] = static_cast<std::uint8_t>(rng_());
    return cid;
  }

  std::mt19937_64 rng_;
};

// The value with every map's entries in DAG-CBOR key order, as a reader of
// canonical bytes returns it.
DagValue sorted_maps(const DagValue& value) {
  if (const DagList* list = value.get_if<DagList>()) {
    DagList out;
    for (const DagValue& element : *list) out.push_back(sorted_maps(element));
    return DagValue(std::move(out));
  }
  if (const DagMap* map = value.get_if<DagMap>()) {
    DagMap out;
    for (const DagEntry& entry : *map) out.push_back({entry.key, sorted_maps(entry.value)});
    std::sort(out.begin(), out.end(), [](const DagEntry& a, const DagEntry& b) { return dag_key_less(a.key, b.key); });
    return DagValue(std::move(out));
  }
  return value;
}

void expect_canonical_round_trip(const std::vector<std::uint8_t>& bytes, const DagValue* expected) {
  const auto decoded = decode_canonical_dag_cbor(bytes);
  ASSERT_TRUE(decoded.has_value()) << display(decoded.error()) << " " << testing::to_hex(bytes);
  if (expected != nullptr) {
    EXPECT_TRUE(*decoded == sorted_maps(*expected)) << testing::to_hex(bytes);
  }
  const auto again = encode_dag_value(*decoded);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, bytes);
}

void mutate(std::vector<std::uint8_t>& bytes, ValueGenerator& gen) {
  switch (gen.pick(6)) {
    case 5: {
      // Turn what may be an 8-byte float into a NaN or an infinity.
      const auto at = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(gen.pick(bytes.size() + 1)), bytes.end(), 0xFB);
      if (bytes.end() - at > 8) {
        at[1] = 0x7F;
        at[2] = gen.pick(2) == 0 ? 0xF0 : 0xF8;
        std::fill(at + 3, at + 9, 0);
      }
      break;
    }
    case 0:
      if (!bytes.empty()) bytes[gen.pick(bytes.size())] ^= static_cast<std::uint8_t>(1u << gen.pick(8));
      break;
    case 1:
      if (!bytes.empty()) bytes[gen.pick(bytes.size())] = static_cast<std::uint8_t>(gen.rng()());
      break;
    case 2: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(gen.pick(bytes.size() + 1)), static_cast<std::uint8_t>(gen.rng()())); break;
    case 3:
      if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(gen.pick(bytes.size())));
      break;
    default: bytes.resize(gen.pick(bytes.size() + 1)); break;
  }
}

TEST(CodecProperty, WriterOutputIsCanonicalAndRoundTrips) {
  ValueGenerator gen(0x5EED0001);
  for (int i = 0; i < 1500; ++i) {
    const DagValue value = gen.value(4);
    const auto bytes = encode_dag_value(value);
    ASSERT_TRUE(bytes.has_value()) << display(bytes.error());
    expect_canonical_round_trip(*bytes, &value);
    if (::testing::Test::HasFailure()) return;
  }
  for (std::size_t levels : {1u, 64u, 126u, 127u}) {
    const DagValue deep = gen.chain(levels);
    const auto bytes = encode_dag_value(deep);
    ASSERT_TRUE(bytes.has_value());
    expect_canonical_round_trip(*bytes, &deep);
  }
}

TEST(CodecProperty, WhatTheReaderAcceptsRewritesCanonically) {
  ValueGenerator gen(0x5EED0002);
  int accepted = 0;
  int canonical = 0;
  int non_finite = 0;
  int attempts = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto original = *encode_dag_value(gen.value(3));
    for (int round = 0; round < 6; ++round) {
      auto bytes = original;
      for (std::size_t k = 1 + gen.pick(2); k > 0; --k) mutate(bytes, gen);
      ++attempts;
      const auto read = read_dag_value(bytes);
      if (!read) continue;
      ++accepted;
      const auto rewritten = encode_dag_value(*read);
      const auto checked = check_canonical_dag_cbor(bytes);
      const auto decoded = decode_canonical_dag_cbor(bytes);
      ASSERT_EQ(decoded.has_value(), checked.has_value());
      if (!checked) {
        EXPECT_EQ(display(decoded.error()), display(checked.error()));
      }
      if (!rewritten) {
        // Only a non-finite float makes the writer refuse what the reader took,
        // and the check reports exactly the writer's failure.
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(display(checked.error()), display(rewritten.error()));
        ++non_finite;
        continue;
      }
      expect_canonical_round_trip(*rewritten, read.operator->());
      // The input is canonical exactly when it equals the rewrite.
      EXPECT_EQ(checked.has_value(), *rewritten == bytes) << testing::to_hex(bytes);
      if (checked) ++canonical;
      if (::testing::Test::HasFailure()) return;
    }
  }
  // The mutations exercise both sides of the reader and of the check.
  EXPECT_GT(accepted, attempts / 10);
  EXPECT_LT(accepted, attempts);
  EXPECT_GT(canonical, accepted / 10);
  EXPECT_LT(canonical, accepted);
  EXPECT_GT(non_finite, 10);
}

// The quick pass takes what the writer writes, and never anything the
// strict reader refuses or the check finds not canonical.
TEST(CodecProperty, TheQuickPassAcceptsOnlyWhatTheCheckAccepts) {
  ValueGenerator gen(0x5EED0003);
  int quick = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto original = *encode_dag_value(gen.value(3));
    ASSERT_TRUE(is_plainly_canonical(original)) << testing::to_hex(original);
    for (int round = 0; round < 6; ++round) {
      auto bytes = original;
      for (std::size_t k = 1 + gen.pick(2); k > 0; --k) mutate(bytes, gen);
      if (!is_plainly_canonical(bytes)) continue;
      ++quick;
      const auto tally = scan_dag_value(bytes);
      ASSERT_TRUE(tally.has_value()) << testing::to_hex(bytes);
      ASSERT_TRUE(canonical_verdict(*tally).has_value()) << testing::to_hex(bytes);
    }
  }
  EXPECT_GT(quick, 100);
  // Nesting near the reader's limit is left to the reader, which decides it.
  const auto deep = encode_dag_value(gen.chain(127));
  ASSERT_TRUE(deep.has_value());
  EXPECT_FALSE(is_plainly_canonical(*deep));
  EXPECT_TRUE(check_canonical_dag_cbor(*deep).has_value());
}

// Links take a shortcut when every field of the CID is one byte; the pass
// still says yes only where the reader accepts the link whole.
TEST(CodecProperty, TheQuickPassReadsLinksAsTheReaderDoes) {
  const std::string digest32(64, 'a');
  const struct {
    std::string cid;  // hex, after the leading zero byte
    bool quick;
  } cases[] = {
      {"01711e20" + digest32, true},                   // dag-cbor, BLAKE3
      {"0155" "1e00", true},                           // an empty digest
      {"0171" "1e40" + digest32 + digest32, true},     // the longest digest
      {"0171" "1e41" + digest32 + digest32 + "aa", false},  // a digest too long
      {"01711e20" + digest32 + "00", false},           // a byte after the digest
      {"01711e20" + digest32.substr(2), false},        // a digest cut short
      {"01711e", false},                               // no digest length
      {"01f1011e20" + digest32, true},                 // a two-byte codec: the general reader
      {"1220" + digest32, true},                       // CIDv0 inside a link: the general reader
      {"02711e20" + digest32, false},                  // an unknown version
  };
  for (const auto& c : cases) {
    const auto cid = testing::from_hex("00" + c.cid);
    std::vector<std::uint8_t> bytes = {0xD8, 0x2A};
    if (cid.size() < 24) {
      bytes.push_back(static_cast<std::uint8_t>(0x40 + cid.size()));
    } else {
      bytes.insert(bytes.end(), {0x58, static_cast<std::uint8_t>(cid.size())});
    }
    bytes.insert(bytes.end(), cid.begin(), cid.end());
    EXPECT_EQ(is_plainly_canonical(bytes), c.quick) << c.cid;
    if (is_plainly_canonical(bytes)) {
      EXPECT_TRUE(check_canonical_dag_cbor(bytes).has_value()) << c.cid;
    }
  }
}

}  // namespace
}  // namespace vorn::frame
