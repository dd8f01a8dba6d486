#include "agent-harness/src/cid_table.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "agent-harness/tests/store_fixtures.hpp"

namespace vorn::harness {
namespace {

using frame::Cid;

std::vector<Cid> distinct_cids(std::size_t count) {
  std::vector<Cid> cids;
  for (std::size_t i = 0; i < count; ++i) cids.push_back(testing::record_cid("cid " + std::to_string(i)));
  return cids;
}

// CIDs whose home slot in the first index (64 words, homes from the top half
// of the hash) is one of its last four or first two: their runs of words
// wrap around the end, and erasing shifts words back across it.
std::vector<Cid> crowded_at_the_end(std::size_t count) {
  std::vector<Cid> cids;
  for (std::size_t i = 0; cids.size() < count; ++i) {
    const Cid cid = testing::record_cid("crowded " + std::to_string(i));
    const std::size_t home = (frame::CidHash{}(cid) >> 32) & 63;
    if (home >= 60 || home < 2) cids.push_back(cid);
  }
  return cids;
}

// Random inserts and erases against an ordered set: a crowded pool that
// keeps the index at its first size, and a large pool that makes it grow
// while entries come and go.
TEST(CidHashSet, InsertsAndErasesAgreeWithAnOrderedSet) {
  for (const std::vector<Cid>& cids : {crowded_at_the_end(24), distinct_cids(2000)}) {
    const std::size_t pool = cids.size();
    std::mt19937 random(7);
    CidHashSet set;
    std::set<Cid> model;
    for (int step = 0; step < 20000; ++step) {
      const Cid& cid = cids[random() % pool];
      if (random() % 3 == 0) {
        ASSERT_EQ(set.erase(cid), model.erase(cid) == 1) << pool << " " << step;
      } else {
        ASSERT_EQ(set.insert(cid), model.insert(cid).second) << pool << " " << step;
      }
      ASSERT_EQ(set.size(), model.size()) << pool << " " << step;
      if (pool < 64 || step % 997 == 0) {
        for (const Cid& each : cids) ASSERT_EQ(set.contains(each), model.contains(each)) << pool << " " << step;
      }
      if (step % 997 == 0) {
        ASSERT_EQ(set.sorted(), std::vector<Cid>(model.begin(), model.end())) << pool << " " << step;
      }
    }
  }
}

TEST(CidTable, AnErasedPlaceIsReusedAndTheOtherEntriesStayPut) {
  const std::vector<Cid> cids = distinct_cids(600);
  CidTable<std::string> table;
  for (const Cid& cid : cids) table.try_emplace(cid, "value of " + testing::text_of(cid));
  const std::string* kept = &table.at(cids[1]);
  for (std::size_t i = 0; i < cids.size(); i += 2) EXPECT_TRUE(table.erase(cids[i]));
  EXPECT_FALSE(table.erase(cids[0]));
  for (std::size_t i = 0; i < cids.size(); i += 2) table.try_emplace(cids[i], "again");
  EXPECT_EQ(&table.at(cids[1]), kept);
  EXPECT_EQ(*kept, "value of " + testing::text_of(cids[1]));
  EXPECT_EQ(table.at(cids[0]), "again");
  EXPECT_EQ(table.size(), cids.size());

  // Equal to a table that never erased, whatever the history.
  CidTable<std::string> straight;
  for (std::size_t i = 0; i < cids.size(); ++i)
    straight.try_emplace(cids[i], i % 2 == 0 ? "again" : "value of " + testing::text_of(cids[i]));
  EXPECT_TRUE(table == straight);
  straight.erase(cids[5]);
  EXPECT_FALSE(table == straight);
}

}  // namespace
}  // namespace vorn::harness
