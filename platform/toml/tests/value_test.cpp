// The table path's containers where their storage moves under them: a merge
// whose callback fails, and an array given one of its own elements.

#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/toml/value.hpp"

namespace vorn::toml {
namespace {

Table table_of(std::initializer_list<std::pair<const char*, Value>> entries) {
  Table table;
  for (const auto& [key, value] : entries) table.emplace(key, value);
  return table;
}

// Both tables stay whole when the merge of a shared key throws: each keeps
// every key it had, and both are destroyed once (the sanitizer build checks).
TEST(TomlTable, AMergeWhoseCallbackThrowsLeavesBothTablesWhole) {
  const std::string long_text(40, 'x');
  Table lower = table_of({{"b", Value(std::int64_t{1})}, {"m", Value(std::int64_t{2})}, {"z", Value(std::int64_t{3})}});
  Table upper = table_of({{"b", Value(std::int64_t{4})}, {"c", Value(long_text)}, {"z", Value(long_text)}});
  int calls = 0;
  EXPECT_THROW(lower.absorb(std::move(upper),
                            [&](Value& mine, Value&& theirs) {
                              if (++calls == 2) throw std::runtime_error("merge failed");
                              mine = std::move(theirs);
                            }),
               std::runtime_error);
  ASSERT_EQ(lower.size(), 3u);
  EXPECT_EQ(lower.find("b")->second.as_integer(), 4);
  EXPECT_EQ(lower.find("z")->second.as_integer(), 3);
  ASSERT_EQ(upper.size(), 3u);
  EXPECT_EQ(upper.find("c")->second.as_string(), long_text);

  // Without a failure the merge keeps every key once, in order.
  Table merged = table_of({{"b", Value(std::int64_t{1})}, {"z", Value(std::int64_t{3})}});
  merged.absorb(table_of({{"a", Value(long_text)}, {"b", Value(std::int64_t{4})}}),
                [](Value& mine, Value&& theirs) { mine = std::move(theirs); });
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged.begin()->second.as_string(), long_text);
  EXPECT_EQ(merged.find("b")->second.as_integer(), 4);
}

TEST(TomlArray, AnElementOfTheArrayCanBeAppendedToIt) {
  const std::string long_text(40, 'x');
  Array array;
  array.push_back(Value(long_text));
  for (int i = 0; i < 20; ++i) array.push_back(array[0]);  // the block moves as it grows
  ASSERT_EQ(array.size(), 21u);
  for (const Value& value : array) EXPECT_EQ(value.as_string(), long_text);
}

// The key is copied before the block of entries grows and moves: a key that
// views one of the table's own keys is read while it is still there.
TEST(TomlTable, AKeyMayViewOneOfTheTablesOwnKeys) {
  Table table;
  table.emplace("abcdef", Value(std::int64_t{1}));
  for (int i = 0; i < 4; ++i) {
    const std::string_view own = table.begin()->first.view();
    ASSERT_TRUE(table.emplace(own.substr(0, own.size() - 1), Value(std::int64_t{2})).second);
  }
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table.begin()->first.view(), "ab");
  EXPECT_TRUE(table.contains("abcde"));
}

// Inserting an array's own elements into it would read them from the block
// that growing frees: a debug or sanitizer build stops there.
TEST(TomlArrayDeathTest, InsertingItsOwnElementsStopsWhereChecksAreOn) {
#if defined(VORN_CHECKS)
  Array array{Value(std::int64_t{1}), Value("a text longer than fits in a value")};
  const char* broken = "the values inserted lie in the array itself";
  EXPECT_DEATH(array.insert(array.end(), array.begin(), array.end()), broken);
  const auto moved = std::make_move_iterator(array.begin() + 1);
  EXPECT_DEATH(array.insert(array.begin(), moved, std::make_move_iterator(array.end())), broken);
  // Another array's elements are fine.
  const Array other = array;
  array.insert(array.begin(), other.begin(), other.end());
  EXPECT_EQ(array.size(), 4u);
#else
  GTEST_SKIP() << "preconditions are checked in debug and sanitizer builds";
#endif
}

}  // namespace
}  // namespace vorn::toml
