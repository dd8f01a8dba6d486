#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace vorn::json {
namespace {

// Long enough to be kept in a block rather than in the value itself.
const std::string long_text(40, 'L');

Value read(std::string_view text) {
  auto value = parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

std::string document() {
  return R"({"items":[{"id":1,"name":")" + long_text + R"("},[2,")" + long_text + R"("],"short"],)" + R"("note":")" +
         long_text + R"(","map":{")" + long_text + R"(":true,"b":[]}})";
}

// Run under the sanitizers, these catch a part that still points into a
// dropped tree (use after free) and a heap block a changed tree fails to free.
TEST(ValueStorage, PartsMovedOutOfAReadTreeOutliveIt) {
  std::optional<Value> root(read(document()));
  Array& items = root->as_object().find("items")->as_array();
  Value first = std::move(items[0]);
  Value second = std::move(items[1]);
  Value note = std::move(*root->as_object().find("note"));
  Object map = std::move(root->as_object().find("map")->as_object());
  const Value copy_of_rest = *root;
  root.reset();

  EXPECT_EQ(json_value_to_text(first), R"({"id":1,"name":")" + long_text + R"("})");
  EXPECT_EQ(json_value_to_text(second), R"([2,")" + long_text + R"("])");
  EXPECT_EQ(note.as_string(), long_text);
  EXPECT_EQ(json_value_to_text(Value(std::move(map))), R"({")" + long_text + R"(":true,"b":[]})");
  EXPECT_EQ(json_value_to_text(copy_of_rest), R"({"items":[null,null,"short"],"map":{},"note":null})");

  // A moved-out part that moves on, and one dropped before the others.
  Value moved_again = std::move(second);
  first = Value();
  EXPECT_EQ(json_value_to_text(moved_again), R"([2,")" + long_text + R"("])");
}

TEST(ValueStorage, ChangesToAReadTreeAreFreedWithIt) {
  Value root = read(document());
  Object& object = root.as_object();
  Array& items = object.find("items")->as_array();
  *items[0].as_object().find("name") = Value(long_text + "0");  // a heap text in a read block
  items.push_back(Value(long_text + "1"));  // grows the read block into a heap block
  items.emplace_back(Array{Value(long_text + "2"), read(R"({"nested":")" + long_text + R"("})")});
  items[2] = Value(long_text + "3");
  std::swap(items[0], items[1]);
  items.pop_back();
  object.insert_or_assign(long_text + "key", Value(long_text + "4"));
  object.insert_or_assign("note", read("[\"" + long_text + "5\"]"));
  EXPECT_TRUE(object.erase("map"));
  EXPECT_FALSE(object.erase("map"));
  object.find("items")->as_array().front().as_array().clear();

  EXPECT_EQ(json_value_to_text(root), R"({")" + long_text + R"(key":")" + long_text + R"(4","items":[[],{"id":1,"name":")" +
                                          long_text + R"(0"},")" + long_text + R"(3",")" + long_text + R"(1"],"note":[")" +
                                          long_text + R"(5"]})");
}

TEST(ValueStorage, CopiesAreIndependentOfTheTree) {
  std::optional<Value> root(read(document()));
  const Value copy = *root;
  Value assigned;
  assigned = root->as_object().find("items")->as_array()[1];
  const std::string text = json_value_to_text(*root);
  root.reset();
  EXPECT_EQ(json_value_to_text(copy), text);
  EXPECT_EQ(json_value_to_text(assigned), R"([2,")" + long_text + R"("])");
  EXPECT_EQ(copy, read(text));
}

TEST(ValueStorage, TextsInPlaceAndInBlocksAlike) {
  for (std::size_t length : {0, 1, 7, 8, 13, 14, 15, 16, 100}) {
    const std::string text(length, 'k');
    const std::string quoted = '"' + text + '"';
    EXPECT_EQ(Value(text).as_string(), text);
    EXPECT_EQ(read(quoted).as_string(), text);
    EXPECT_EQ(read(quoted), Value(text));
    EXPECT_EQ(json_value_to_text(read("{" + quoted + ":" + quoted + "}")), "{" + quoted + ":" + quoted + "}");
  }
  // Keys kept in place and in blocks sort by their bytes all the same.
  const std::string keys = R"({"b":1,"aaaaaaaaaaaaaaaa":2,"a":3,"aaaaaaaaaaaaaab":4,"aaaaaaaaaaaaaa":5,"b":6})";
  const std::string sorted = R"({"a":3,"aaaaaaaaaaaaaa":5,"aaaaaaaaaaaaaaaa":2,"aaaaaaaaaaaaaab":4,"b":6})";
  EXPECT_EQ(json_value_to_text(read(keys)), sorted);
  Object built;
  const Value from_text = read(keys);
  for (const auto& [key, value] : from_text.as_object()) built.insert_or_assign(key, value);
  EXPECT_EQ(json_value_to_text(Value(built)), sorted);
  EXPECT_EQ(built.begin()->first, "a");
  EXPECT_LT(built.begin()->first, std::string_view("aa"));
}

double nearest_double(std::string_view literal) {
  double d = 0;
  std::from_chars(literal.data(), literal.data() + literal.size(), d);
  return d;
}

// A read object keeps the text's order until it is first observed; whichever
// observer comes first, it sees the keys in order and the last of a repeated key.
TEST(ValueStorage, ReadObjectsAreOrderedByTheirFirstObserver) {
  const std::string text = R"({"b":1,"a":2,"b":3,")" + long_text + R"(":4,"a":5})";
  const std::string ordered = R"({")" + long_text + R"(":4,"a":5,"b":3})";
  using Observer = std::string (*)(const Object&);
  const std::pair<const char*, Observer> observers[] = {
      {"size", [](const Object& o) { return std::to_string(o.size()); }},
      {"empty", [](const Object& o) { return std::to_string(o.empty()) + std::to_string(o.size()); }},
      {"find", [](const Object& o) { return std::to_string(o.find("b")->as_unsigned()); }},
      {"begin", [](const Object& o) { return std::string(o.begin()->first); }},
      {"end", [](const Object& o) { return std::to_string(o.end() - o.begin()); }},
      {"copy", [](const Object& o) { return json_value_to_text(Value(Object(o))); }},
      {"write", [](const Object& o) { return json_value_to_text(Value(o)); }},
      {"equality", [](const Object& o) { return std::to_string(o == read(R"({"b":3,"a":5})").as_object()); }},
  };
  const std::string first_seen[] = {"3", "03", "3", long_text, "3", ordered, ordered, "0"};
  for (std::size_t i = 0; i < std::size(observers); ++i) {
    const Value fresh = read(text);
    EXPECT_EQ(observers[i].second(fresh.as_object()), first_seen[i]) << observers[i].first;
    EXPECT_EQ(json_value_to_text(fresh), ordered) << observers[i].first;
  }
  // Changing a read object orders it first too.
  Value changed = read(text);
  changed.as_object().insert_or_assign("0", Value::unsigned_integer(0));
  EXPECT_EQ(json_value_to_text(changed), R"({"0":0,")" + long_text + R"(":4,"a":5,"b":3})");
  Value erased = read(text);
  EXPECT_TRUE(erased.as_object().erase("b"));
  EXPECT_EQ(json_value_to_text(erased), R"({")" + long_text + R"(":4,"a":5})");
}

// Large objects are ordered by distributing keys byte by byte: keys that
// share long prefixes, end where others go on (and go on with a zero byte),
// run past the bytes the ordering looks at first, or repeat, must still come
// out in byte order with the last of a repeated key.
TEST(ValueStorage, LargeReadObjectsComeOutInByteOrder) {
  std::mt19937 rng(11);
  static constexpr const char* pieces[] = {"", "a", "ab", "\\u0000", "\\u00ff", "zz", "\xC3\xA9", "key_",
                                           "0123456789abcdef", "~"};
  for (const std::size_t count : {33u, 200u, 5000u}) {
    std::map<std::string, std::size_t> expected;
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
      std::string key = i % 2 ? "key_shared_prefix_" : "";
      for (int n = static_cast<int>(rng() % 6); n > 0; --n) key += pieces[rng() % std::size(pieces)];
      std::string unescaped = key;
      for (std::size_t at; (at = unescaped.find("\\u00")) != std::string::npos;) {
        unescaped.replace(at, 6, unescaped[at + 4] == '0' ? std::string(1, '\0') : std::string("\xC3\xBF"));
      }
      expected.insert_or_assign(unescaped, i);
      text += (i ? "," : "") + ("\"" + key + "\":") + std::to_string(i);
    }
    text += "}";
    const Value read_object = read(text);
    std::vector<std::pair<std::string, std::size_t>> seen;
    for (const auto& [key, value] : read_object.as_object()) seen.emplace_back(std::string(key), value.as_unsigned());
    const std::vector<std::pair<std::string, std::size_t>> in_order(expected.begin(), expected.end());
    EXPECT_EQ(seen, in_order) << count;
  }
}

TEST(ValueStorage, ObserversOnManyThreadsSeeOneOrder) {
  std::string text = "{";
  std::mt19937 rng(7);
  std::vector<int> keys(4000);
  for (int i = 0; i < 4000; ++i) keys[i] = i % 3000;  // a thousand keys repeated
  std::shuffle(keys.begin(), keys.end(), rng);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    text += (i ? "," : "") + std::string("\"k") + std::to_string(keys[i]) + "\":" + std::to_string(i);
  }
  text += "}";
  for (int round = 0; round < 20; ++round) {
    const Value root = read(text);
    const Object& object = root.as_object();
    std::vector<std::size_t> sizes(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < sizes.size(); ++t) {
      threads.emplace_back([&, t] {
        std::size_t found = 0;
        for (int k = 0; k < 3000; k += 97) found += object.find("k" + std::to_string(k)) != nullptr;
        sizes[t] = object.size() + found;
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::size_t size : sizes) EXPECT_EQ(size, 3000u + 31u);
  }
}

// Short decimals take a shortcut; every literal must still read to the
// nearest double, as a full conversion gives it.
TEST(Reader, DecimalsReadToTheNearestDouble) {
  for (const char* literal : {"0.1", "-0.0", "0e0", "1.5", "1e22", "1e-22", "9007199254740992e22", "9007199254740993e-22",
                              "9007199254740993.0", "123456789012345e-22", "4.35", "0.000001", "1.7976931348623157e308",
                              "2.2250738585072014e-308", "5e-324", "12345678901234567890.5", "8.98846567431158e307"}) {
    const Value value = read(literal);
    ASSERT_EQ(value.kind(), Kind::floating) << literal;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value.as_double()), std::bit_cast<std::uint64_t>(nearest_double(literal)))
        << literal;
  }
  std::mt19937_64 random(99);
  for (int i = 0; i < 20000; ++i) {
    std::string literal = std::to_string(random() >> (random() % 64));
    const std::size_t point = random() % (literal.size() + 1);
    literal.insert(point, point == 0 ? "0." : ".");
    if (literal.back() == '.') literal += '0';
    if (random() % 2) literal += "e" + std::to_string(static_cast<int>(random() % 60) - 30);
    const Value value = read(literal);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(value.as_double()), std::bit_cast<std::uint64_t>(nearest_double(literal)))
        << literal;
  }
}

}  // namespace
}  // namespace vorn::json
