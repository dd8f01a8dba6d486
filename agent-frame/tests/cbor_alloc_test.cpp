// The reader must not let a declared length or count decide what it
// allocates: a length beyond the input fails before any allocation, and what
// is reserved for a list or map is bounded by the input and by 1 MiB. This
// binary replaces the global allocation functions to watch every request.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/cbor_reader.hpp"
#include "agent-frame/tests/hex.hpp"

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> first{0};

void* allocate(std::size_t size) {
  if (watching.load(std::memory_order_relaxed)) {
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

}  // namespace
}  // namespace vorn::frame
