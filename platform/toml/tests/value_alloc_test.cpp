// Memory running out part way through any container operation of the table
// path's tree: every failure point ends in std::bad_alloc or the ordinary
// error, with the tree as it was (where the operation promises that) or at
// least whole, and every block freed once (the sanitizer build checks the
// frees and, at exit, the leaks).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/testing/alloc_fault.hpp"
#include "platform/testing/alloc_sweep.hpp"
#include "platform/toml/document.hpp"
#include "platform/toml/edit/document.hpp"
#include "platform/toml/tests/tree_dump.hpp"
#include "platform/toml/text_readers.hpp"
#include "platform/toml/value_parser.hpp"

namespace vorn::toml {
namespace {

using vorn::testing::AllocationFault;

// Packed chains (dotted keys, long headers, nested one-element arrays and
// inline tables), lone arrays, long texts and keys, a date-time and nested
// arrays of tables.
constexpr std::string_view kText = R"(x = 0
a.b.c.d = 1
path.to.a_rather_long_innermost_key = 2
long_text = "a text longer than fits in a value"
when = 1979-05-27T07:32:00Z
lone = [1]
nested = [[[2]]]
deep = { a_rather_long_key = { another_long_key = { r = "a text longer than fits in a value" } } }
mixed = [1, "a text longer than fits in a value", 3.5, [4], { five = 5 }]
[[fruit]]
name = "apple"
[[fruit.variety]]
name = "red delicious, a long name"
[[fruit]]
name = "banana"
[servers.a_rather_long_key_name.alpha]
port = 8080
)";

constexpr std::string_view kLongText = "another text longer than fits in a value";
constexpr std::string_view kLongKey = "a key longer than fits in place";

Value parsed(std::string_view text) {
  auto value = parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

using testing::dump;
using testing::top_level_keys;
using vorn::testing::sweep_checked;

// Operations on one tree that promise to leave it as it was when they fail:
// the tree afterwards equals either the tree before or the tree the
// operation makes when memory holds out.
struct TreeCase {
  const char* name;
  std::function<void(Value&)> operation;
};

void sweep_tree_cases(const Value& before, const TreeCase* first, const TreeCase* last) {
  for (const TreeCase* c = first; c != last; ++c) {
    Value after = before;
    c->operation(after);
    const std::string dumped_before = dump(before);
    const std::string dumped_after = dump(after);
    sweep_checked(
        c->name, [&] { return Value(before); }, c->operation,
        [&](Value& tree, bool threw) {
          // Read through const access first, then compared.
          EXPECT_EQ(dump(tree), threw ? dumped_before : dumped_after) << c->name;
          EXPECT_TRUE(tree == (threw ? before : after)) << c->name;
        });
  }
}

// Reading packed levels through mutable access unpacks them.
void unpack_all(Value& value) {
  if (value.is_table()) {
    for (TableEntry& entry : value.as_table()) unpack_all(entry.second);
  } else if (value.is_array()) {
    for (Value& element : value.as_array()) unpack_all(element);
  }
}

TEST(TomlTreeOutOfMemory, ParsingEndsInBadAllocOrTheOrdinaryOutcome) {
  struct Case {
    const char* name;
    std::string_view text;
  };
  const Case cases[] = {
      {"parse: table path", kText},
      // A literal the direct parse cannot convert: the document path reports it.
      {"parse: table path, failing", "a.b.c = 1\nbig = 99999999999999999999\n"},
      {"parse: table path, a syntax error", "a.b.c = 1\nx = [1, 2\n"},
  };
  for (const Case& c : cases) {
    auto expected = parse_value(c.text);
    const std::string expected_text = expected ? dump(*expected) : expected.error().display();
    sweep_checked(
        c.name, [] { return std::optional<std::expected<Value, TomlReadError>>(); },
        [&](auto& result) { result = parse_value(c.text); },
        [&](auto& result, bool threw) {
          if (threw) return;
          ASSERT_TRUE(result.has_value());
          EXPECT_EQ(*result ? dump(**result) : result->error().display(), expected_text) << c.name;
        });
  }
  // The document path, and its conversion into the tree.
  const std::string expected = dump(parsed(kText));
  sweep_checked(
      "parse: document path", [] { return std::optional<Value>(); },
      [&](std::optional<Value>& result) {
        auto document = parse_document(kText);
        if (!document) return;
        auto value = toml_value_from_toml_text(document->root());
        if (value) result = std::move(*value);
      },
      [&](std::optional<Value>& result, bool threw) {
        if (!threw) {
          ASSERT_TRUE(result.has_value());
          EXPECT_EQ(dump(*result), expected);
        }
      });
}

TEST(TomlTreeOutOfMemory, ReadingPackedValuesLeavesTheTreeAsItWas) {
  const TreeCase cases[] = {
      {"read: a packed chain", [](Value& tree) { tree.as_table().at("a").as_table(); }},
      {"read: two levels of a chain with long keys",
       [](Value& tree) { tree.as_table().at("deep").as_table().at("a_rather_long_key").as_table(); }},
      {"read: a lone array", [](Value& tree) { tree.as_table().at("lone").as_array(); }},
      {"read: nested one-element arrays",
       [](Value& tree) { tree.as_table().at("nested").as_array().front().as_array(); }},
      {"read: every level", unpack_all},
  };
  sweep_tree_cases(parsed(kText), std::begin(cases), std::end(cases));
}

TEST(TomlTreeOutOfMemory, CopiesFailWhole) {
  // The containers copied are reached through mutable access, which unpacks
  // only packed levels: the root and `mixed` are none.
  Value tree = parsed(kText);
  const std::string expected = dump(tree);
  // A copy made whole or not at all; the source unchanged either way.
  struct Case {
    const char* name;
    std::function<Value(Value&)> copy;
  };
  const Case cases[] = {
      {"copy: a value", [](Value& source) { return Value(source); }},
      {"copy: a packed chain", [](Value& source) { return Value(source.as_table().at("deep")); }},
      {"copy: a table", [](Value& source) { return Value(Table(source.as_table())); }},
      {"copy: an array", [](Value& source) { return Value(Array(source.as_table().at("mixed").as_array())); }},
  };
  for (const Case& c : cases) {
    const std::string copied = dump(c.copy(tree));
    sweep_checked(
        c.name, [] { return std::optional<Value>(); }, [&](std::optional<Value>& out) { out.emplace(c.copy(tree)); },
        [&](const std::optional<Value>& out, bool threw) {
          EXPECT_EQ(out.has_value(), !threw) << c.name;
          if (out) {
            EXPECT_EQ(dump(*out), copied) << c.name;
          }
          EXPECT_EQ(dump(tree), expected) << c.name;
        });
  }
  // Assignment keeps the target as it was when the copy fails.
  const TreeCase assignments[] = {
      {"copy: assigning a value", [&](Value& target) { target = tree; }},
      {"copy: assigning a table", [&](Value& target) { target.as_table() = tree.as_table(); }},
      {"copy: assigning an array",
       [&](Value& target) { target.as_table().at("mixed").as_array() = tree.as_table().at("fruit").as_array(); }},
  };
  sweep_tree_cases(parsed("mixed = [1, 'x', \"a text longer than fits in a value\"]\n[t.u.v]\nw = 1\n"),
                   std::begin(assignments), std::end(assignments));
}

TEST(TomlTreeOutOfMemory, InsertingAndAppendingLeaveTheTreeAsItWasWhenTheyFail) {
  const Array source{Value(kLongText), Value(std::int64_t{7}), Value(kLongText)};
  const TreeCase cases[] = {
      {"insert: emplace", [](Value& tree) { tree.as_table().emplace(kLongKey, Value(kLongText)); }},
      {"insert: emplace into a packed table",
       [](Value& tree) { tree.as_table().at("a").as_table().emplace(kLongKey, Value(kLongText)); }},
      {"insert: try_emplace", [](Value& tree) { tree.as_table().try_emplace(kLongKey); }},
      {"insert: operator[]", [](Value& tree) { tree.as_table()["servers"].as_table()[kLongKey] = Value(kLongText); }},
      {"insert: emplace_hint",
       [](Value& tree) {
         Table& table = tree.as_table();
         table.emplace_hint(table.end(), "zz a key longer than fits in place", Value(kLongText));
       }},
      {"insert: array insert",
       [&](Value& tree) {
         Array& array = tree.as_table().at("mixed").as_array();
         array.insert(array.begin() + 1, source.begin(), source.end());
       }},
      {"insert: array insert into a lone array",
       [&](Value& tree) {
         Array& array = tree.as_table().at("lone").as_array();
         array.insert(array.begin(), source.begin(), source.end());
       }},
      {"append: push_back", [](Value& tree) { tree.as_table().at("mixed").as_array().push_back(Value(kLongText)); }},
      {"append: emplace_back onto a packed array",
       [](Value& tree) { tree.as_table().at("nested").as_array().front().as_array().emplace_back(kLongText); }},
      {"append: an element of the array itself",
       [](Value& tree) {
         Array& fruit = tree.as_table().at("fruit").as_array();
         fruit.push_back(fruit.front());
       }},
  };
  sweep_tree_cases(parsed(kText), std::begin(cases), std::end(cases));
}

void merge_into(Value& mine, Value&& theirs) {
  if (mine.is_table() && theirs.is_table()) {
    mine.as_table().absorb(std::move(theirs.as_table()), merge_into);
    return;
  }
  mine = std::move(theirs);
}

TEST(TomlTreeOutOfMemory, AMergeThatFailsLeavesBothTreesWhole) {
  const Value lower = parsed(kText);
  const Value upper = parsed(
      "x = 'a text longer than fits in a value'\na.b.e = 2\nnew.key.chain = [1]\n"
      "deep.a_rather_long_key.other = { q = 1 }\n[servers.beta]\nport = 1\n");
  Value merged = lower;
  merge_into(merged, Value(upper));
  const std::string expected = dump(merged);
  struct Layers {
    Value lower;
    Value upper;
  };
  sweep_checked(
      "merge: absorb", [&] { return Layers{lower, upper}; },
      [](Layers& layers) { merge_into(layers.lower, std::move(layers.upper)); },
      [&](Layers& layers, bool threw) {
        // Part merged, but both whole: every value reads, and each keeps
        // every entry of its top level (only the keys both hold were being
        // merged, in place).
        const std::string read_lower = dump(layers.lower);
        const std::string read_upper = dump(layers.upper);
        if (threw) {
          EXPECT_EQ(top_level_keys(layers.lower), top_level_keys(lower));
          EXPECT_EQ(top_level_keys(layers.upper), top_level_keys(upper));
        } else {
          EXPECT_EQ(read_lower, expected);
        }
      });
}

TEST(TomlTreeOutOfMemory, TheFormatKeepingEditorFailsWhole) {
  const std::string text(kText);
  auto edited = [](edit::Document& document) {
    document.root().insert(edit::Key(std::string(kLongKey)), edit::Item(edit::Value::string(std::string(kLongText))));
    edit::Table copy = *document.root().get("servers")->as_table();
    document.root().insert(edit::Key("copied"), edit::Item(std::move(copy)));
    return document.render();
  };
  auto once = edit::Document::parse(text);
  ASSERT_TRUE(once.has_value());
  const std::string expected = edited(*once);
  sweep_checked(
      "write: parse, edit and render", [] { return std::string(); },
      [&](std::string& out) {
        auto document = edit::Document::parse(text);
        if (document) out = edited(*document);
      },
      [&](const std::string& out, bool threw) { EXPECT_EQ(out, threw ? "" : expected); });
}

// A digest of every value of the tree, read through const access without
// allocating.
template <class V>
std::uint64_t digest(const V& value) {
  std::uint64_t sum = static_cast<std::uint64_t>(value.kind()) + 1;
  auto mix = [&sum](std::uint64_t part) { sum = (sum ^ part) * 0x100000001b3u; };
  auto mix_text = [&mix](std::string_view text) {
    for (const char c : text) mix(static_cast<unsigned char>(c));
  };
  switch (value.kind()) {
    case Value::Kind::string: mix_text(value.as_string()); break;
    case Value::Kind::integer: mix(static_cast<std::uint64_t>(value.as_integer())); break;
    case Value::Kind::floating: mix(static_cast<std::uint64_t>(value.as_float() * 1000)); break;
    case Value::Kind::boolean: mix(value.as_boolean() ? 1 : 2); break;
    case Value::Kind::datetime: mix(value.as_datetime().date->year); break;
    case Value::Kind::array:
      for (const auto& element : value.as_array()) mix(digest(element));
      break;
    case Value::Kind::table:
      for (const auto& entry : value.as_table()) {
        mix_text(std::string_view(entry.first));
        mix(digest(entry.second));
      }
      break;
  }
  return sum;
}

// Const access reads packed levels where they lie: it allocates nothing and
// changes nothing, so two threads may read one tree at once.
TEST(TomlTreeConstReads, ReadAPackedTreeAsItIsHeldFromTwoThreads) {
  const Value tree = parsed(kText);
  const Value copy = tree;
  const std::size_t held = tree.heap_bytes();
  std::uint64_t expected = 0;
  std::size_t requests = 0;
  {
    AllocationFault counting(static_cast<std::size_t>(-1));
    expected = digest(tree);
    const bool equal = tree == copy;
    const std::string_view key = tree.as_table().at("a").as_table().begin()->first;
    counting.disarm();
    requests = counting.requests();
    EXPECT_TRUE(equal);
    EXPECT_EQ(key, "b");
  }
  EXPECT_EQ(requests, 0u);
  EXPECT_EQ(tree.heap_bytes(), held);

  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::uint64_t seen[2] = {};
  bool equal[2] = {};
  auto reader = [&](int i) {
    ++ready;
    while (!go.load()) std::this_thread::yield();
    for (int round = 0; round < 50; ++round) {
      seen[i] = digest(tree);
      equal[i] = tree == copy;
    }
  };
  std::thread first(reader, 0);
  std::thread second(reader, 1);
  while (ready.load() < 2) std::this_thread::yield();
  AllocationFault counting(static_cast<std::size_t>(-1), {.threads = vorn::testing::FaultThreads::all_threads});
  go = true;
  first.join();
  second.join();
  counting.disarm();
  EXPECT_EQ(counting.requests(), 0u);
  EXPECT_EQ(seen[0], expected);
  EXPECT_EQ(seen[1], expected);
  EXPECT_TRUE(equal[0] && equal[1]);
  EXPECT_EQ(tree.heap_bytes(), held);
}

}  // namespace
}  // namespace vorn::toml
