// The reader must not let a declared length or count decide what it
// allocates: a length beyond the input fails before any allocation, and what
// is reserved for a list or map is bounded by the input and by 1 MiB. This
// binary replaces the global allocation functions to watch every request.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <algorithm>
#include <string>
#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/tests/dag_value.hpp"
#include "platform/testing/hex.hpp"

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> first{0};
std::atomic<std::size_t> total{0};

void* allocate(std::size_t size) {
  if (watching.load(std::memory_order_relaxed)) {
    total.fetch_add(size, std::memory_order_relaxed);
    if (allocations.fetch_add(1, std::memory_order_relaxed) == 0) first.store(size, std::memory_order_relaxed);
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vorn::frame {
namespace {

struct Watch {
  Watch() {
    allocations = 0;
    largest = 0;
    first = 0;
    total = 0;
    watching = true;
  }
  ~Watch() { watching = false; }
};

TEST(ReaderAllocation, DeclaredLengthBeyondTheInputAllocatesNothing) {
  struct Case {
    const char* hex;
    bool allocation_free;  // containers reserve a little for the elements the input can hold
  };
  const Case cases[] = {
      {"5b ffffffffffffffff 00", true},       // bytes of 2^64-1
      {"7a 7fffffff 616263", true},           // text of 2 GiB
      {"d82a 5b ffffffffffffffff 00", true},  // link content
      {"82 01 5a 00100000 00", false},        // inside a list
      {"a1 6161 5b 0000000100000000", false}, // inside a map
      {"a1 7b ffffffffffffffff", false},      // a map key
  };
  for (const Case& c : cases) {
    const auto bytes = testing::from_hex(c.hex);
    Watch watch;
    const auto read = read_dag_value(bytes);
    watching = false;
    ASSERT_FALSE(read.has_value()) << c.hex;
    EXPECT_EQ(read.error(), DecodeFault::of(DecodeFault::Kind::Eof)) << c.hex;
    if (c.allocation_free) {
      EXPECT_EQ(allocations.load(), 0u) << c.hex;
    }
    EXPECT_LE(largest.load(), 256u) << c.hex;
  }
}

TEST(ReaderAllocation, ReservationsAreBoundedByInputAndCap) {
  // Counts of 2^64-1 and 2^32 with a few bytes of entries behind them.
  for (const char* hex : {"9b ffffffffffffffff 000000", "bb 0000000100000000 616100 616200 616300"}) {
    const auto bytes = testing::from_hex(hex);
    Watch watch;
    const auto read = read_dag_value(bytes);
    watching = false;
    ASSERT_FALSE(read.has_value()) << hex;
    EXPECT_EQ(read.error(), DecodeFault::of(DecodeFault::Kind::Eof)) << hex;
    EXPECT_LE(largest.load(), 4096u) << hex;
  }

  // A list declaring 2^24 elements over 256 KiB of one-byte elements: the
  // up-front reservation stops at 1 MiB; growth past it follows the elements
  // actually read.
  std::vector<std::uint8_t> bytes = testing::from_hex("9a 01000000");
  bytes.resize(bytes.size() + (256u << 10), 0x00);
  Watch watch;
  const auto read = read_dag_value(bytes);
  watching = false;
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), DecodeFault::of(DecodeFault::Kind::Eof));
  EXPECT_LE(first.load(), std::size_t{1} << 20);
  EXPECT_GT(first.load(), (std::size_t{1} << 20) - sizeof(DagValue));
}

// Replaces the first occurrence of `from` in `bytes` with `to`.
std::vector<std::uint8_t> splice(std::vector<std::uint8_t> bytes, const std::string& from_hex,
                                 const std::vector<std::uint8_t>& to) {
  const auto from = testing::from_hex(from_hex);
  const auto at = std::ranges::search(bytes, from).begin();
  EXPECT_NE(at, bytes.end()) << from_hex;
  const auto offset = at - bytes.begin();
  bytes.erase(at, at + static_cast<std::ptrdiff_t>(from.size()));
  bytes.insert(bytes.begin() + offset, to.begin(), to.end());
  return bytes;
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Typed reads take their record straight from the bytes: what the record does
// not keep (an envelope key it does not know, a field of the wrong type) is
// read through and checked but never built, so millions of elements there cost
// no more memory than one. (Decoding them into generic values first took about
// 100 bytes per element.)
TEST(TypedReadAllocation, ValuesTheRecordDoesNotKeepAreNotBuilt) {
  constexpr std::size_t kElements = std::size_t{8} << 20;
  // A list of 8 Mi small integers, and a map of 256 Ki three-letter keys in
  // key order: both canonical.
  std::vector<std::uint8_t> huge_list = testing::from_hex("9a 00800000");
  huge_list.resize(huge_list.size() + kElements, 0x00);
  std::vector<std::uint8_t> huge_map = testing::from_hex("ba 00040000");
  for (std::uint32_t i = 0; i < (1u << 18); ++i) {
    const std::uint8_t key[] = {0x63, static_cast<std::uint8_t>('0' + (i >> 12)),
                                static_cast<std::uint8_t>('0' + ((i >> 6) & 63)),
                                static_cast<std::uint8_t>('0' + (i & 63)), 0x00};
    huge_map.insert(huge_map.end(), std::begin(key), std::end(key));
  }

  const Cid record = profile_cid(kDagCborCodec, std::vector<std::uint8_t>{1});
  const Cid raw = cid_for_raw_bytes(std::vector<std::uint8_t>{2});
  const EventNode node{EventBody{record, Origin::model, EventKind::observation(), raw, 0, {}, 0}, {}};
  const std::vector<std::uint8_t> event = encode_event_node(node);
  const std::vector<std::uint8_t> unit =
      encode_unit_wire(RawUnit{DerivationOp::elide, raw, {0, 1}, raw, record, 0, UnitLife::live});
  // The node with one more envelope key, "x", which sorts first.
  const auto with_x = [&](const std::vector<std::uint8_t>& value) {
    return concat(concat(testing::from_hex("a3 6178"), value), {event.begin() + 1, event.end()});
  };
  const std::vector<std::uint8_t> observation_variant =
      concat(testing::from_hex("a1 6b 6f62736572766174696f6e"), huge_list);  // {"observation": [...]}

  const std::string dec = "failed to decode value from canonical dag-cbor: ";
  const std::string mismatch = "typed round-trip mismatch: re-encoding the decoded value differs from the input";
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool unit;
    std::string text;
  } cases[] = {
      {"unknown envelope key holding a list", with_x(huge_list), false, mismatch},
      {"unknown envelope key holding a map", with_x(huge_map), false, mismatch},
      {"u64 field holding a list", splice(event, "63736571 00", concat(testing::from_hex("63736571"), huge_list)),
       false, dec + "Msg(\"invalid type: sequence, expected u64\")"},
      {"unit variant holding a list",
       splice(event, "6b 6f62736572766174696f6e", observation_variant), false,
       dec + "Msg(\"invalid type: sequence, expected unit variant\")"},
      {"u32 field of a unit holding a map", splice(unit, "656465707468 00", concat(testing::from_hex("656465707468"), huge_map)),
       true, dec + "Msg(\"invalid type: map, expected u32\")"},
  };
  for (const auto& c : cases) {
    ASSERT_GT(c.bytes.size(), std::size_t{1} << 20) << c.what;
    std::string text;
    {
      Watch watch;
      if (c.unit) {
        const auto read = decode_unit_wire(c.bytes);
        text = read ? "ok" : display(read.error());
      } else {
        const auto read = decode_event_node(c.bytes);
        text = read ? "ok" : display(read.error());
      }
    }
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_LE(total.load(), 4096u) << c.what;  // the message and the re-encoded record
  }
}

}  // namespace
}  // namespace vorn::frame
