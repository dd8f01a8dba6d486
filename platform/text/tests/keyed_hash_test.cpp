#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/keyed_hash.hpp"

namespace vorn::text {
namespace {

TEST(KeyedHash, DependsOnItsKey) {
  const KeyedHash first(1, 2);
  const KeyedHash same(1, 2);
  const KeyedHash other(3, 4);
  for (std::string_view text : {"", "a", "registered_method", "exactly8", "sixteen bytes!!!"}) {
    EXPECT_EQ(first(text), same(text)) << text;
    EXPECT_NE(first(text), other(text)) << text;
  }
  EXPECT_NE(KeyedHash()("name"), KeyedHash()("name"));
  EXPECT_EQ(&KeyedHash::process(), &KeyedHash::process());
}

// Keys chosen so that the unkeyed standard hash puts them all in one slot of a
// 4096-slot table, as an input made to slow a table down would be, spread over
// the slots under the keyed hash.
TEST(KeyedHash, SpreadsKeysMadeToShareASlot) {
  constexpr std::size_t mask = 4095;
  std::vector<std::string> keys;
  for (std::size_t i = 0; keys.size() < 200; ++i) {
    std::string key = "k" + std::to_string(i);
    if ((std::hash<std::string_view>()(key) & mask) == 0) keys.push_back(std::move(key));
  }
  std::set<std::size_t> slots;
  for (const std::string& key : keys) slots.insert(KeyedHash::process()(key) & mask);
  EXPECT_GT(slots.size(), 180u);
}

}  // namespace
}  // namespace vorn::text
