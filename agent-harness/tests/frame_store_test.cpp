// One behaviour table for every setup of the run store: what differs between
// the directory and the memory form (texts of collisions and missing sources)
// is stated per row; everything else must agree.

#include "agent-harness/src/frame_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/tests/store_fixtures.hpp"

namespace vorn::harness {
namespace {

using frame::Cid;
using namespace vorn::harness::testing;

// Runs every TEST_P below once per backend; setup_ is built from GetParam() when the fixture is
// constructed, so each test starts from its own fresh setup.
class FrameStoreTable : public ::testing::TestWithParam<Backend> {
 protected:
  // A failed open is recorded with its error text as a non-fatal expectation; the test does not
  // end here.
  FrameStore open(std::uint64_t limit) {
    auto store = setup_.open(limit);
    EXPECT_TRUE(store) << store.error().display();
    return std::move(store.value());
  }

  StoreSetup setup_{GetParam()};
};

// Three parameter values, the directory store and two memory forms, and backend_name turns each
// into the suffix of the test names. The tests pick per-form expectations through has_files(), not
// through the Backend value.
INSTANTIATE_TEST_SUITE_P(Each, FrameStoreTable, ::testing::Values(Backend::disk, Backend::memory_env, Backend::memory),
                         testing::backend_name);

// The limit is checked first: a zero limit yields a budget error, and where the setup has files,
// env().status of the base path must fail afterwards.
TEST_P(FrameStoreTable, ALimitOfZeroIsRefusedBeforeAnythingIsCreated) {
  const auto store = setup_.open(0);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().display(), "harness budget exhausted: record bytes limit must be positive");
  if (setup_.has_files()) {
    EXPECT_FALSE(setup_.env().status(setup_.base()));
  }
}

// Boundary with limit 16: 16 bytes pass and 17 fail. A refused record is reported through the
// Insert operation under the storage prefix, while a refused source carries the budget prefix.
TEST_P(FrameStoreTable, BytesUpToTheLimitAreStoredAndReadBackAndOneMoreIsRefused) {
  FrameStore store = open(16);
  const std::string at_limit(16, 'a');
  const std::string over_limit(17, 'b');

  ASSERT_EQ(outcome(store.put_record_node(byte_view(at_limit), record_cid(at_limit))), "success");
  EXPECT_EQ(store.read_record_file(record_cid(at_limit)), at_limit);
  EXPECT_EQ(store.read_record_checked(record_cid(at_limit)), at_limit);
  EXPECT_EQ(outcome(store.put_record_node(byte_view(over_limit), record_cid(over_limit))),
            "frame storage: Insert: record bytes exceed limit 16");

  // A source is addressed by the raw-bytes CID of its content, not by record_cid, so the same 16
  // bytes occupy a second address.
  const auto source = store.put_source(byte_view(at_limit));
  ASSERT_TRUE(source);
  EXPECT_EQ(*source, frame::cid_for_raw_bytes(byte_view(at_limit)));
  EXPECT_EQ(store.source_length(*source), 16u);
  EXPECT_EQ(store.read_source_verified(*source), at_limit);
  EXPECT_EQ(outcome(store.put_source(byte_view(over_limit))), "harness budget exhausted: record bytes exceed limit 16");

  if (setup_.has_files()) {
    EXPECT_EQ(setup_.names(), (std::vector<std::string>{text_of(*source), text_of(record_cid(at_limit)) + ".cbor"}))
        << "nothing of the refused bytes, no temporary file";
  }
}

// Rewriting identical bytes at an occupied address counts as success, not as a collision, and the
// two rounds must leave one record file and one source file.
TEST_P(FrameStoreTable, WritingTheSameBytesAgainSucceedsAndKeepsOneCopy) {
  FrameStore store = open(1024);
  const std::string bytes = "\x82\x01\x02";
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(outcome(store.put_record_node(byte_view(bytes), record_cid(bytes))), "success");
    ASSERT_EQ(outcome(store.put_source(byte_view(bytes))), "success");
  }
  if (setup_.has_files()) {
    EXPECT_EQ(setup_.names().size(), 2u);
  }
}

// Each form gets an address that holds other bytes: the directory form by planting a file, the
// memory form by putting other under the CID of bytes. The later put fails with that form's own
// text, and the stored bytes stay other.
TEST_P(FrameStoreTable, AnOccupiedAddressKeepsItsBytes) {
  FrameStore store = open(1024);
  const std::string bytes = "\x82\x01\x02";
  const std::string other = "\x82\x01\x03";
  const Cid cid = record_cid(bytes);
  std::string expected;
  if (setup_.has_files()) {
    setup_.plant(text_of(cid) + ".cbor", other);
    expected = "frame storage: Insert: frame storage: " + store.record_path(cid) +
               ": occupied content address contains different bytes";
  } else {
    // The plain put stores under the CID it is given without checking it against the bytes, which
    // is what lets the memory form occupy the address.
    ASSERT_TRUE(store.put_record_node(byte_view(other), cid));
    expected = "frame storage: content-id collision: " + text_of(cid) + " already holds different bytes";
  }
  EXPECT_EQ(outcome(store.put_record_node(byte_view(bytes), cid)), expected);
  EXPECT_EQ(store.read_record_file(cid), other);

  // A source collision can only be set up by planting, so the memory form skips it.
  if (setup_.has_files()) {
    const Cid source = frame::cid_for_raw_bytes(byte_view(bytes));
    setup_.plant(text_of(source), other);
    EXPECT_EQ(outcome(store.put_source(byte_view(bytes))),
              "frame storage: " + store.source_path(source) + ": occupied content address contains different bytes");
  }
}

// The stored bytes sit under the CID of different bytes. The plain read returns them as they are,
// while the checked reads recompute the CID and report both the expected and the computed
// identity.
TEST_P(FrameStoreTable, VerifiedReadsRefuseAlteredBytes) {
  FrameStore store = open(1024);
  const std::string bytes = "\x82\x01\x02";
  const std::string altered = "\x82\x01\x07";
  const Cid cid = record_cid(bytes);
  if (setup_.has_files()) {
    setup_.plant(text_of(cid) + ".cbor", altered);
  } else {
    ASSERT_TRUE(store.put_record_node(byte_view(altered), cid));
  }
  EXPECT_EQ(store.read_record_file(cid), altered) << "the plain read does not verify";
  if (!setup_.has_files()) {
    // The true bytes, put under the CID computed from them, do not vouch for what is already there.
    EXPECT_FALSE(store.put_record_node(byte_view(bytes), cid, Naming::hashed));
  }
  const std::string refused = "frame storage: content verification failed: expected " + text_of(cid) +
                              ", computed " + text_of(record_cid(altered));
  EXPECT_EQ(outcome(store.read_record_checked(cid)), refused);
  std::string buffer;
  EXPECT_EQ(outcome(store.read_record_checked(cid, buffer)), refused);

  if (setup_.has_files()) {
    const Cid source = frame::cid_for_raw_bytes(byte_view(bytes));
    setup_.plant(text_of(source), altered);
    // A source mismatch uses the integrity prefix and names only the requested CID.
    EXPECT_EQ(outcome(store.read_source_verified(source)), "frame integrity: source substituted: " + text_of(source));
  }
}

// Record lookups fail alike in every form. For sources, the directory form passes through the
// operating system's missing-file text, while the memory form names the CID.
TEST_P(FrameStoreTable, MissingEntriesAreReportedPerForm) {
  FrameStore store = open(1024);
  const Cid cid = record_cid("absent");
  const Cid source = frame::cid_for_raw_bytes(byte_view("absent"));
  EXPECT_EQ(outcome(store.read_record_file(cid)), "frame storage: node not found: " + text_of(cid));
  EXPECT_EQ(outcome(store.read_record_checked(cid)), "frame storage: node not found: " + text_of(cid));
  const std::string missing_source = setup_.has_files() ? "frame storage: No such file or directory (os error 2)"
                                                        : "frame storage: source absent: " + text_of(source);
  EXPECT_EQ(outcome(store.source_length(source)), missing_source);
  EXPECT_EQ(outcome(store.read_source_verified(source)), missing_source);
}

// A directory at the record path is refused, and so are oversized planted files. With limit 16 the
// 17-byte files fail under three different wrappings: Get for the record read, the budget prefix
// for source_length, and the bare storage prefix for the verified source read.
TEST_P(FrameStoreTable, FilesThatAreNotRegularOrTooLargeAreNotRead) {
  if (!setup_.has_files()) GTEST_SKIP() << "the memory form has no files";
  FrameStore store = open(16);
  const std::string bytes = "\x82\x01\x02";
  const Cid cid = record_cid(bytes);
  ASSERT_TRUE(setup_.env().create_directories(store.record_path(cid)));
  EXPECT_EQ(outcome(store.read_record_file(cid)), "frame storage: Get: record is not a regular file");
  EXPECT_EQ(outcome(store.put_record_node(byte_view(bytes), cid)),
            "frame storage: Insert: frame storage: " + store.record_path(cid) + ": record is not a regular file");

  const std::string large(17, 'x');
  const Cid large_cid = record_cid(large);
  const Cid large_source = frame::cid_for_raw_bytes(byte_view(large));
  setup_.plant(text_of(large_cid) + ".cbor", large);
  setup_.plant(text_of(large_source), large);
  EXPECT_EQ(outcome(store.read_record_file(large_cid)), "frame storage: Get: record bytes exceed limit 16");
  EXPECT_EQ(outcome(store.source_length(large_source)), "harness budget exhausted: record bytes exceed limit 16");
  EXPECT_EQ(outcome(store.read_source_verified(large_source)), "frame storage: record bytes exceed limit 16");
}

// The root is resolved through real_path, so the dot segments, the double slash and the trailing
// slash collapse to base/b. A path that runs through a regular file fails with the operating
// system's not-a-directory text.
TEST_P(FrameStoreTable, TheRootIsTheCanonicalPathAndMustBeADirectory) {
  if (!setup_.has_files()) GTEST_SKIP() << "the memory form has no root";
  auto store = open_store_directory(setup_.base() + "/a/../b//", 1, setup_.env());
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_EQ(store->root(), setup_.env().real_path(setup_.base() + "/b").value());
  EXPECT_FALSE(store->root()->ends_with("/"));

  setup_.plant("file", "");
  const auto blocked = open_store_directory(setup_.base() + "/file/sub", 1, setup_.env());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(), "frame storage: Not a directory (os error 20)");
}

// A thousand records and a thousand sources go into one memory store, all under the 64-byte limit,
// since the longest, entry 999, is 9 bytes. Every one must read back verified, and an absent key
// must still miss.
TEST(FrameStoreInMemory, EveryEntryStaysFindableWhileTheTablesGrow) {
  auto store = open_store_memory(64);
  ASSERT_TRUE(store);
  std::vector<std::string> entries;
  for (int i = 0; i < 1000; ++i) entries.push_back("entry " + std::to_string(i));
  for (const std::string& bytes : entries) {
    ASSERT_TRUE(store->put_record_node(byte_view(bytes), record_cid(bytes), Naming::hashed));
    ASSERT_TRUE(store->put_source(byte_view(bytes)));
  }
  for (const std::string& bytes : entries) {
    EXPECT_EQ(store->read_record_checked(record_cid(bytes)), bytes);
    EXPECT_EQ(store->read_source_verified(frame::cid_for_raw_bytes(byte_view(bytes))), bytes);
  }
  const std::string absent = "entry 1000";
  EXPECT_EQ(outcome(store->read_record_file(record_cid(absent))),
            "frame storage: node not found: " + text_of(record_cid(absent)));
  const Cid absent_source = frame::cid_for_raw_bytes(byte_view(absent));
  EXPECT_EQ(outcome(store->source_length(absent_source)), "frame storage: source absent: " + text_of(absent_source));
  // Putting entry 0's bytes under entry 1's CID must still find entry 1 stored there and report a
  // collision.
  EXPECT_EQ(outcome(store->put_record_node(byte_view(entries[0]), record_cid(entries[1]))),
            "frame storage: content-id collision: " + text_of(record_cid(entries[1])) + " already holds different bytes")
      << "a taken address keeps its bytes after the tables grew";
}

// A record file that is a symbolic link to the right bytes passes the checked read, and putting
// those bytes again counts as equal.
TEST(FrameStoreOnDisk, ALinkToTheRightBytesReadsLikeTheFile) {
  vorn::testing::ScratchDir scratch;
  auto store = open_store_directory(scratch.path("store"), 64);
  ASSERT_TRUE(store);
  const std::string bytes = "\x82\x01\x02";
  const Cid cid = record_cid(bytes);
  scratch.write("elsewhere", bytes);
  scratch.symlink(scratch.path("elsewhere"), "store/" + text_of(cid) + ".cbor");
  EXPECT_EQ(store->read_record_checked(cid), bytes);
  EXPECT_TRUE(store->put_record_node(byte_view(bytes), cid)) << "equal bytes behind the link";
}

}  // namespace
}  // namespace vorn::harness
