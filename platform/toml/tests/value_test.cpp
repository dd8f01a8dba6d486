// The table path's containers where their storage moves under them: a merge
// whose callback fails, and an array given one of its own elements.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorn::toml
