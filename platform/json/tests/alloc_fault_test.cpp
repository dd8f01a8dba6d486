// Running out of memory in any operation of the JSON value tree, its reader,
// its writer and the typed records: each allocation is made to fail in turn
// (platform/testing/alloc_sweep.hpp), and every failure must end in
// std::bad_alloc with the tree as it was, or be done without. Under the
// sanitizers a tree left half-built, freed twice or leaking fails the suite.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/member.hpp"
#include "platform/json/occurrence.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/record.hpp"
#include "platform/json/writer.hpp"
#include "platform/testing/alloc_sweep.hpp"

namespace vorn::json {
namespace {

// Records of every field kind the tables offer: texts, numbers, a nested
// record in a list, a set, an optional, a word and a JSON value.
enum class Mode : std::uint8_t { fast, careful };
constexpr std::string_view mode_words[] = {"fast", "careful"};
constexpr EnumSpec mode_enum{"Mode", mode_words};

struct Part {
  std::string name;
  std::uint32_t size = 0;
};
constexpr Field<Part> part_fields[] = {field<&Part::name>("name"), field<&Part::size>("size")};
constexpr RecordSpec<Part> part_record{.name = "Part", .fields = part_fields};

}  // namespace

template <>
struct Codec<Part> : RecordCodec<part_record> {};

namespace {

struct Manifest {
  std::string title;
  std::vector<Part> parts;
  std::set<std::string> tags;
  std::optional<double> ratio;
  Mode mode = Mode::fast;
  Value extra;
};
constexpr Field<Manifest> manifest_fields[] = {
    field<&Manifest::title>("title"),
    field<&Manifest::parts>("parts"),
    field<&Manifest::tags>("tags"),
    field<&Manifest::ratio>("ratio", {.required = false, .omit = Omit::when_absent}),
    field<&Manifest::mode, WordCodec<Mode, mode_enum>>("mode"),
    field<&Manifest::extra>("extra"),
};
constexpr RecordSpec<Manifest> manifest_record{.name = "Manifest", .fields = manifest_fields};
constexpr RecordSpec<Manifest> lenient_manifest_record{
    .name = "Manifest", .fields = manifest_fields, .unknown_fields = UnknownFields::skip};

// Long enough to be kept in a block of its own.
const std::string long_text(40, 'L');

std::string numbers(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(i);
  return text;
}

// A document reaching every part of the reader: whitespace, escapes, long
// texts and keys, every number kind, repeated keys, an object of more than 32
// members out of order (ordered on first sight, with room taken for it), an
// array long enough to grow the reader's stack, and nesting.
std::string document() {
  std::string big;
  for (int i = 40; i >= 0; --i) big += (i != 40 ? "," : "") + ("\"k" + std::to_string(i) + "\":" + std::to_string(i));
  return "{\"zeta\": [1, -2, 3.5, -0, 1e300, 2.5e-7, 12345678901234567890123, true, false, null, \"short\", \"" +
         long_text + "\", \"esc\\\"aped \\u00e9\\ud83d\\ude00 " + long_text + "\"],\n" +
         "\"big\":{" + big + "},\"rep\":{\"b\":1,\"a\":2,\"b\":3},\"many\":[" + numbers(100) + "]," +
         "\"alpha\":{\"" + long_text + "key\":{\"deep\":[[],{},[{\"x\":1}]]}}}";
}

Value read(std::string_view text) {
  auto value = parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

std::string describe(const std::expected<Value, Error>& read) {
  return read ? json_value_to_text(*read) : "error: " + read.error().display();
}

template <class T>
std::string describe(const std::optional<T>& result) {
  return result ? describe(*result) : std::string("none");
}

// A tree, and what an operation on it gave.
struct Tree {
  Value root;
  std::optional<std::string> result;
};
Tree read_tree() { return Tree{read(document()), std::nullopt}; }
Tree built_tree() {
  const Value read_root = read(document());
  return Tree{Value(read_root), std::nullopt};
}
std::string describe_tree(const Tree& tree) {
  return json_value_to_text(tree.root) + " -> " + tree.result.value_or("none");
}
// Trees in an arena as read, and in heap blocks as copied.
constexpr std::pair<const char*, Tree (*)()> tree_kinds[] = {{"read", &read_tree}, {"built", &built_tree}};

// Starts every parse alike: without the stack room an earlier read left the thread.
void drop_spare_stack() { std::free(detail::take_stack_storage().items); }

TEST(JsonAllocationFailure, Parse) {
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  const std::pair<const char*, std::string> texts[] = {
      {"document", document()},
      {"trailing comma", R"({"a":[1,2,}  )"},
      {"bad word after a long key", "{\"" + long_text + "\": tru}"},
      {"bad hex escape", R"(["ok", "\u12x"])"},
      {"lone surrogate", R"(["\ud800"])"},
      {"number out of range", "[1e999]"},
      {"end inside a long array", "[" + numbers(80) + ","},
      {"nesting too deep", deep},
  };
  for (const auto& [name, text] : texts) {
    struct Parsed {
      std::string_view text;
      std::optional<std::expected<Value, Error>> result;
    };
    testing::sweep_operation_both_ways(
        std::string("parse, ") + name,
        [&] {
          drop_spare_stack();
          return Parsed{text, std::nullopt};
        },
        [](Parsed& parsed) { parsed.result.emplace(parse(parsed.text)); },
        [](const Parsed& parsed) { return describe(parsed.result); });
  }
}

TEST(JsonAllocationFailure, TypedRecords) {
  const std::string good = R"({"title":")" + long_text + R"(","parts":[{"name":"a","size":1},[")" + long_text +
                           R"(",2]],"tags":["b","a","b"],"ratio":0.25,"mode":"careful",)" +
                           R"("extra":{"z":[1,{"y":")" + long_text + R"("}],"a":null}})";
  const std::string unknown_key = R"({"title":"t","other":{"deep":[1,")" + long_text + R"("]},"parts":[],)" +
                                  R"("tags":[],"mode":"fast","extra":[]})";
  struct Case {
    const char* name;
    std::string text;
    const RecordSpec<Manifest>* spec;
  };
  const Case cases[] = {
      {"object", good, &manifest_record},
      {"array", R"(["t",[],[],null,{"careful":null},[1,2]])", &manifest_record},
      {"unknown key refused", unknown_key, &manifest_record},
      {"unknown key skipped", unknown_key, &lenient_manifest_record},
      {"missing field", R"({"title":"t"})", &manifest_record},
      {"duplicate field", R"({"title":"t","title":"u"})", &manifest_record},
      {"invalid type", R"({"title":5})", &manifest_record},
      {"invalid value in a nested record", R"({"title":"t","parts":[{"name":"a","size":-1}]})", &manifest_record},
      {"unknown variant", R"({"title":"t","parts":[],"tags":[],"mode":"slow"})", &manifest_record},
  };
  for (const Case& c : cases) {
    struct Typed {
      const Case* source;
      std::optional<std::string> result;
    };
    testing::sweep_operation_both_ways(
        std::string("typed read, ") + c.name, [&] { return Typed{&c, std::nullopt}; },
        [](Typed& typed) {
          auto manifest = read_record_text(typed.source->text, *typed.source->spec);
          typed.result = manifest ? record_to_text(*manifest, manifest_record) : manifest.error().display();
        },
        [](const Typed& typed) { return typed.result.value_or("none"); });
  }

  for (const std::string_view text : {R"({"ordinal":3,"call":{"b":[1],"a":")" "xxxxxxxxxxxxxxxxxxxxxxxxx" R"("}})",
                                      R"([1])"}) {
    struct Read {
      std::string_view text;
      std::optional<std::string> result;
    };
    testing::sweep_operation_both_ways(
        "occurrence " + std::string(text), [&] { return Read{text, std::nullopt}; },
        [](Read& read) {
          auto occurrence = read_occurrence_json(read.text);
          read.result = occurrence ? write_occurrence_json(*occurrence) : occurrence.error().display();
        },
        [](const Read& read) { return read.result.value_or("none"); });
  }
}

// Reads of a tree that is not changed: the first observer of an object read
// out of order puts it in order, and takes room for that when it is large.
TEST(JsonAllocationFailure, LookupsOnAReadTree) {
  using Lookup = std::string (*)(const Value&);
  const std::pair<const char*, Lookup> lookups[] = {
      {"find", [](const Value& root) { return json_value_to_text(*object_member(root, "big")->as_object().find("k7")); }},
      {"size", [](const Value& root) { return std::to_string(object_member(root, "big")->as_object().size()); }},
      {"iterate",
       [](const Value& root) {
         std::string keys;
         for (const auto& [key, value] : object_member(root, "big")->as_object()) keys += key.str();
         return keys;
       }},
      {"member_is", [](const Value& root) { return std::to_string(member_is(*object_member(root, "big"), "k7", "x")); }},
      {"equality", [](const Value& root) { return std::to_string(root == root); }},
  };
  for (const auto& [name, lookup] : lookups) {
    testing::sweep_operation_both_ways(
        std::string("lookup ") + name, read_tree, [&](Tree& tree) { tree.result = lookup(std::as_const(tree.root)); },
        describe_tree);
  }
}

TEST(JsonAllocationFailure, Copies) {
  for (const auto& [name, make] : tree_kinds) {
    testing::sweep_operation_both_ways(
        std::string("copy of a ") + name + " tree", make,
        [](Tree& tree) {
          const Value copy(std::as_const(tree.root));
          tree.result = json_value_to_text(copy);
        },
        describe_tree);
    // Assignment over another tree keeps that tree when it fails.
    struct Pair {
      Tree source;
      Value target;
    };
    testing::sweep_operation_both_ways(
        std::string("assignment of a ") + name + " tree",
        [&] { return Pair{make(), read(R"({"old":[")" + long_text + R"("]})")}; },
        [](Pair& pair) { pair.target = std::as_const(pair.source.root); },
        [](const Pair& pair) { return describe_tree(pair.source) + " / " + json_value_to_text(pair.target); });
    testing::sweep_operation_both_ways(
        std::string("array assignment of a ") + name + " tree",
        [&] { return Pair{make(), read("[1,\"" + long_text + "\"]")}; },
        [](Pair& pair) { pair.target.as_array() = std::as_const(pair.source.root).as_object().find("zeta")->as_array(); },
        [](const Pair& pair) { return describe_tree(pair.source) + " / " + json_value_to_text(pair.target); });
    testing::sweep_operation_both_ways(
        std::string("object assignment of a ") + name + " tree",
        [&] { return Pair{make(), read(R"({"old":1})")}; },
        [](Pair& pair) { pair.target.as_object() = std::as_const(pair.source.root).as_object(); },
        [](const Pair& pair) { return describe_tree(pair.source) + " / " + json_value_to_text(pair.target); });
  }
}

TEST(JsonAllocationFailure, Inserts) {
  using Insert = void (*)(Value&);
  const std::pair<const char*, Insert> inserts[] = {
      {"new key", [](Value& root) { root.as_object().insert_or_assign(long_text + "new", Value(long_text)); }},
      {"key of an object read out of order",
       [](Value& root) { root.as_object().find("big")->as_object().insert_or_assign("k7x", Value(long_text)); }},
      {"existing key",
       [](Value& root) { root.as_object().insert_or_assign("rep", Value(Array{Value(long_text), Value("s")})); }},
  };
  for (const auto& [name, insert] : inserts) {
    for (const auto& [kind, make] : tree_kinds) {
      testing::sweep_operation_both_ways(std::string("insert ") + name + " in a " + kind + " tree", make,
                                         [&](Tree& tree) { insert(tree.root); }, describe_tree);
    }
  }
  // Erasing allocates only to put an object read out of order in order.
  testing::sweep_operation_both_ways(
      "erase from an object read out of order", read_tree,
      [](Tree& tree) { tree.root.as_object().find("big")->as_object().erase("k3"); }, describe_tree);
  // Building an object from members in any order, repeats included: a small
  // one sorted in place, a large one by a stable sort.
  for (const int count : {5, 40}) {
    struct Members {
      std::vector<Object::Member> members;
      std::optional<std::string> result;
    };
    testing::sweep_operation_both_ways(
        "object from " + std::to_string(count) + " members",
        [&] {
          Members made;
          for (int i = 0; i < count; ++i) {
            made.members.emplace_back(long_text + std::to_string((i * 7) % (count - 2)), Value::unsigned_integer(i));
          }
          return made;
        },
        [](Members& made) {
          std::vector<Object::Member> members = made.members;
          made.result = json_value_to_text(Value(Object::from_members(std::move(members))));
        },
        [](const Members& made) { return made.result.value_or("none"); });
  }
}

TEST(JsonAllocationFailure, Appends) {
  using Append = void (*)(Array&);
  const std::pair<const char*, Append> appends[] = {
      {"copy", [](Array& array) { array.push_back(Value(Object::from_members({{long_text, Value(long_text)}}))); }},
      {"copy of its own element", [](Array& array) { array.push_back(array[11]); }},
      {"its own element moved", [](Array& array) { array.push_back(std::move(array[11])); }},
      {"emplaced", [](Array& array) { array.emplace_back(Array{Value(long_text), Value::floating(0.5)}); }},
      {"reserve", [](Array& array) { array.reserve(1000); }},
  };
  for (const auto& [name, append] : appends) {
    for (const auto& [kind, make] : tree_kinds) {
      testing::sweep_operation_both_ways(std::string("append ") + name + " to a " + kind + " tree", make,
                                         [&](Tree& tree) { append(tree.root.as_object().find("zeta")->as_array()); },
                                         describe_tree);
    }
  }
  struct Bytes {
    std::string bytes;
    std::optional<std::string> result;
  };
  testing::sweep_operation_both_ways(
      "array of bytes", [] { return Bytes{std::string(70, '\x7f'), std::nullopt}; },
      [](Bytes& bytes) { bytes.result = json_value_to_text(bytes_to_json_array(bytes.bytes)); },
      [](const Bytes& bytes) { return bytes.result.value_or("none"); });
}

TEST(JsonAllocationFailure, Writes) {
  using Write = std::string (*)(const Value&);
  const std::pair<const char*, Write> writes[] = {
      {"compact", [](const Value& root) { return json_value_to_text(root); }},
      {"bare exponents", [](const Value& root) { return json_value_to_text(root, FloatStyle::bare_exponent); }},
      {"appended",
       [](const Value& root) {
         std::string out = "prefix:";
         write_json_value(root, out);
         return out;
       }},
      {"array of values",
       [](const Value& root) {
         const Value values[] = {root, Value(long_text), Value::floating(1e16)};
         return value_array_to_json_text(values);
       }},
      {"declared order",
       [](const Value& root) {
         std::string out;
         Writer writer(out, FloatStyle::bare_exponent);
         writer.begin_object();
         writer.key("tree \n" + long_text);
         writer.value(root);
         writer.key("numbers");
         writer.begin_array();
         writer.floating(1e16);
         writer.floating(-2.5e-7);
         writer.floating(0.1);
         writer.unsigned_integer(18446744073709551615u);
         writer.signed_integer(-5);
         writer.boolean(true);
         writer.null();
         writer.end_array();
         writer.key("text");
         writer.string(std::string(70'000, 'x') + "\x01\"\\");
         writer.end_object();
         return out;
       }},
  };
  for (const auto& [name, write] : writes) {
    for (const auto& [kind, make] : tree_kinds) {
      testing::sweep_operation_both_ways(std::string("write ") + name + " of a " + kind + " tree", make,
                                         [&](Tree& tree) { tree.result = write(std::as_const(tree.root)); },
                                         describe_tree);
    }
  }
  // Writing into a buffer that holds text already: on failure it keeps what it held.
  struct Appended {
    Tree tree;
    std::string out;
  };
  testing::sweep_operation_both_ways(
      "write into a buffer", [] { return Appended{read_tree(), "prefix:"}; },
      [](Appended& appended) { write_json_value(appended.tree.root, appended.out); },
      [](const Appended& appended) { return describe_tree(appended.tree) + " / " + appended.out; });
}

// What a thread sets up for itself on its first read or write must not end
// the process when memory is out.
TEST(JsonAllocationFailure, FirstUseInAThread) {
  const std::string text = document();
  const Value tree = read(text);
  (void)json_value_to_text(tree);  // ordered: writing it reads only
  testing::sweep_first_use_in_a_thread("parse", [&] { (void)parse(text); });
  testing::sweep_first_use_in_a_thread("write", [&] { (void)json_value_to_text(tree); });
}

}  // namespace
}  // namespace vorn::json
