/*
 * Checks that the record writers store each record under the CID of its canonical bytes, and that
 * refused bytes leave nothing behind. The suite runs once per backend (disk, in-memory
 * environment, memory). Each test opens a store with a byte limit from its StoreSetup, and
 * file-name checks run only when the backend keeps files.
 */
#include "agent-harness/src/record_writes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-frame/src/event_cbor.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "platform/testing/hex.hpp"

namespace vorn::harness {
namespace {

using frame::Cid;
using namespace vorn::harness::testing;

// Always the same root event, so every call yields the same canonical bytes and the same CID.
frame::RootEvent run_root() {
  return {frame::RootKind::harness_event, frame::cid_for_raw_bytes(byte_view("material")), 0};
}

// Each test gets a StoreSetup for the backend it was instantiated with.
class RecordWrites : public ::testing::TestWithParam<Backend> {
 protected:
  StoreSetup setup_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Each, RecordWrites, ::testing::Values(Backend::disk, Backend::memory_env, Backend::memory),
                         testing::backend_name);

TEST_P(RecordWrites, ARecordIsStoredUnderTheCidOfItsCanonicalBytes) {
  FrameStore store = setup_.open(1024).value();
  const auto first = put_root_record(store, run_root());
  // A second write of identical bytes returns the same CID rather than an error.
  const auto again = put_root_record(store, run_root());
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(again, first);
  EXPECT_EQ(*first, frame::root_cid(run_root()));
  const auto stored = store.read_record_checked(*first);
  ASSERT_TRUE(stored);
  EXPECT_EQ(frame::cid_for_canonical_bytes(byte_view(*stored)), *first);
  if (setup_.has_files()) {
    // Exactly one file exists, named by the CID text with a .cbor suffix, so the repeated write
    // added no second file.
    EXPECT_EQ(setup_.names(), std::vector<std::string>{frame::cid_text(*first) + ".cbor"});
  }

  // Any record with a canonical writer takes the same road.
  frame::EventNode node;
  node.payload.root = *first;
  node.payload.payload = frame::cid_for_raw_bytes(byte_view("hello"));
  // The event encoder passed in decides the bytes, and the returned CID matches the one event_cid
  // computes for the node.
  EXPECT_EQ(put_record(store, node, &frame::encode_event_node), frame::event_cid(node));
  // The derivation elides [0, 2) of "hello", so the derived raw bytes are "he"; it is rooted at
  // the run root.
  const frame::Derivation derivation{frame::DerivationOp::elide, node.payload.payload, {0, 2},
                                     frame::cid_for_raw_bytes(byte_view("he")), *first};
  EXPECT_EQ(put_derivation_record(store, derivation), frame::unit_cid(derivation));
}

TEST_P(RecordWrites, RefusedBytesAreNotStored) {
  struct Case {
    std::uint64_t limit;
    std::string hex;  // empty: the run root
    std::string result;
  };
  // The limit cases are measured from the encoder, so they follow any change in the root's encoded
  // size.
  const std::size_t root_size = frame::encode_root_event(run_root()).size();
  const std::vector<Case> cases = {
      {root_size - 1, "", "frame storage: Insert: record bytes exceed limit " + std::to_string(root_size - 1)},
      {1024, "a2 61 62 01 61 61 02",  // {"b": 1, "a": 2}: keys out of order
       "frame storage: bytes are valid CBOR but not canonical dag-cbor (re-encoding differs from the input)"},
      {1024, "01 02", "frame storage: failed to decode value from canonical dag-cbor: TrailingData"},
  };
  for (const Case& c : cases) {
    // Each case gets its own setup, so the empty file listing reflects only that case's refused
    // write.
    StoreSetup setup(GetParam());
    FrameStore store = setup.open(c.limit).value();
    const auto cid = c.hex.empty() ? put_root_record(store, run_root())
                                   : put_canonical_record(store, vorn::testing::from_hex(c.hex));
    ASSERT_FALSE(cid) << c.hex;
    EXPECT_EQ(cid.error().display(), c.result);
    if (setup.has_files()) {
      EXPECT_EQ(setup.names(), std::vector<std::string>{});
    }
  }
  // A limit equal to the record's size is accepted, so the limit is inclusive, and the first case
  // fails by exactly one byte.
  FrameStore store = setup_.open(root_size).value();
  EXPECT_TRUE(put_root_record(store, run_root())) << "a record of exactly the limit";
}

}  // namespace
}  // namespace vorn::harness
