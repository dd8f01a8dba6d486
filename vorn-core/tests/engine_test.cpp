// The record engine on both paths, through records declared here as any
// section declares its own: required keys, an alias, a key required only in
// the positional form, a refusing record with computed start values and a
// closing check, nesting for key paths; and the scalar readers, the
// accesses and the write-back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/budget.hpp"
#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/words.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

using engine::field;
using engine::Read;
using testing::message_of;
using testing::read_on_table_path;
using testing::read_on_text_path;
using testing::verdict;

// A provider-like entry: three required keys, one more required only in the
// positional form, a default, and an alias.
struct Entry {
  std::string name;
  std::string command;
  std::optional<std::string> model;
  std::vector<std::string> env_pass;
  std::vector<Tier> tiers;
  std::optional<std::uint64_t> timeout;
  friend bool operator==(const Entry&, const Entry&) = default;
};

const engine::Record<Entry>& record_of(engine::Tag<Entry>) {
  static const engine::Record<Entry> record{
      "Entry", engine::UnknownKeys::skip,
      {
          field<&Entry::name>("name").required(),
          field<&Entry::command>("command").required(),
          field<&Entry::model>("model").required_in_array(),
          field<&Entry::env_pass>("env_pass"),
          field<&Entry::tiers>("tiers").required(),
          field<&Entry::timeout>("timeout").alias("timeoutSecs"),
      }};
  return record;
}

// A record that refuses unknown keys, starts from computed values, checks
// one value beyond its type and ends with a check of the whole record.
struct Limits {
  std::uint64_t budget = 0;
  std::uint32_t pct = 0;
  double ratio = 0;
  std::string note;
  friend bool operator==(const Limits&, const Limits&) = default;
};

// Percentages outside 1..99 fall back to 80.
Read<void> settle_percentage(std::uint32_t& pct) {
  if (pct == 0 || pct > 99) pct = 80;
  return {};
}

Read<void> refuse_parent_note(std::string& note) {
  if (note == "..") return std::unexpected(toml::TomlReadError("note must not be `..`"));
  return {};
}

Read<void> require_budget(Limits& limits) {
  if (limits.budget == 0) return std::unexpected(toml::TomlReadError("budget must be positive"));
  return {};
}

const engine::Record<Limits>& record_of(engine::Tag<Limits>) {
  static const engine::Record<Limits> record =
      engine::Record<Limits>{"Limits", engine::UnknownKeys::refuse,
                             {
                                 field<&Limits::budget>("budget"),
                                 field<&Limits::pct>("pct").checked_with(settle_percentage),
                                 field<&Limits::ratio>("ratio"),
                                 field<&Limits::note, engine::FilePath>("note").checked_with(refuse_parent_note),
                             }}
          .starting_from([] { return Limits{64, 50, 0.5, ""}; })
          .finishing_with(require_budget);
  return record;
}

struct Outer {
  Limits limits;
  engine::NamedMap<Limits> named;
  std::vector<Limits> list;
  friend bool operator==(const Outer&, const Outer&) = default;
};

// Starts with a value in every member, which a key given for the member
// replaces whole.
const engine::Record<Outer>& record_of(engine::Tag<Outer>) {
  static const engine::Record<Outer> record =
      engine::Record<Outer>{"Outer", engine::UnknownKeys::skip,
                            {
                                field<&Outer::limits>("limits"),
                                field<&Outer::named>("named"),
                                field<&Outer::list>("list"),
                            }}
          .starting_from([] {
            const Limits kept{1, 2, 3, "kept"};
            return Outer{kept, {{"kept", kept}}, {kept}};
          });
  return record;
}

// A record of one key that a positional array may not leave out, and a
// record without keys that refuses every key.
struct Single {
  std::string name;
};

const engine::Record<Single>& record_of(engine::Tag<Single>) {
  static const engine::Record<Single> record{"Single", engine::UnknownKeys::refuse,
                                             {field<&Single::name>("name").required()}};
  return record;
}

struct Closed {};

const engine::Record<Closed>& record_of(engine::Tag<Closed>) {
  static const engine::Record<Closed> record{"Closed", engine::UnknownKeys::refuse, {}};
  return record;
}

// Each case: the value of `v`, what the document path gives (the message of
// its failure, or "ok"), what the table path gives ("=" when the same).
struct Case {
  const char* value;
  const char* text_path;
  const char* table_path = "=";
};

template <typename T, typename C = engine::codec_for_t<T>>
void check_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const std::string document = std::string("v = ") + c.value + "\n";
    const std::string table_expected = std::string(c.table_path) == "=" ? c.text_path : c.table_path;
    EXPECT_EQ(verdict(read_on_text_path<T, C>(document)), c.text_path) << "document path: " << c.value;
    EXPECT_EQ(verdict(read_on_table_path<T, C>(document)), table_expected) << "table path: " << c.value;
  }
}

TEST(RecordEngine, KeysRequiredKeysAndAliases) {
  const Case cases[] = {
      {R"({ name = "p", command = "c", tiers = [], colour = [1, { x = 2 }] })", "ok"},
      {"{}", "missing field `name`"},
      {R"({ name = "p" })", "missing field `command`"},
      {R"({ name = "p", command = "c" })", "missing field `tiers`"},
      // The first failing key in byte order wins; a key and its alias are one
      // field, refused before the second value is read.
      {"{ name = 1, command = 2, tiers = 3 }", "invalid type: integer `2`, expected a string"},
      {R"({ name = "p", command = "c", tiers = [], timeout = 1, timeoutSecs = "x" })", "duplicate field `timeout`"},
      {R"({ name = "p", command = "c", tiers = [], extra = 1e999 })", "floating-point number overflowed"},
      {R"({ name = "p", command = "c", tiers = ["fast"] })",
       "unknown variant `fast`, expected one of `FAST`, `STANDARD`, `COMPLEX`, `REVIEW`"},
      {R"("x")", "invalid type: string \"x\", expected struct Entry"},
      {"1979-05-27", "missing field `name`", "invalid type: string \"1979-05-27\", expected struct Entry"},
  };
  check_cases<Entry>(cases);

  auto read = read_on_table_path<Entry>(R"(v = { name = "p", command = "c", tiers = ["REVIEW", "FAST"], timeoutSecs = 30 })");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (Entry{"p", "c", std::nullopt, {}, {Tier::review, Tier::fast}, 30}));
  // A key has at most two other spellings; a declaration with more is refused
  // when it is built.
  EXPECT_THROW((void)field<&Entry::timeout>("timeout").alias("a").alias("b").alias("c"), std::logic_error);
}

TEST(RecordEngine, PositionalForm) {
  const Case cases[] = {
      {R"(["p", "c", "m", [], ["FAST"]])", "ok"},
      // A short array names the position of the first field it cannot leave
      // out: the model is optional by key but not by position.
      {R"(["p", "c", "m"])", "invalid length 4, expected struct Entry with 6 elements"},
      {R"(["p", "c"])", "invalid length 2, expected struct Entry with 6 elements"},
      {"[]", "invalid length 0, expected struct Entry with 6 elements"},
      {R"(["p", "c", "m", [], [], 5, "surplus"])", "ok", "invalid length 7, expected fewer elements in array"},
      {R"(["p", 5])", "invalid type: integer `5`, expected a string"},
  };
  check_cases<Entry>(cases);
  EXPECT_EQ(*read_on_text_path<Entry>(R"(v = ["p", "c", "m", ["A"], ["FAST"], 5, "surplus"])"),
            (Entry{"p", "c", "m", {"A"}, {Tier::fast}, 5}));
}

TEST(RecordEngine, StartValuesClosingChecksAndRefusedKeys) {
  const Case cases[] = {
      {"{ extra = 1 }", "unknown field `extra`, expected one of `budget`, `pct`, `ratio`, `note`"},
      {"{ budget = 0 }", "budget must be positive"},
      {"{ pct = 4294967296 }", "invalid value: integer `4294967296`, expected u32"},
      {"{ ratio = true }", "invalid type: boolean `true`, expected f64"},
      {"{ note = 1979-05-27 }", "invalid type: map, expected path string", "ok"},
      {"1979-05-27", "unknown field `$__toml_private_datetime`, expected one of `budget`, `pct`, `ratio`, `note`",
       "invalid type: string \"1979-05-27\", expected struct Limits"},
      {"[1, 2, 3, \"n\", 5]", "ok", "invalid length 5, expected fewer elements in array"},
  };
  check_cases<Limits>(cases);

  EXPECT_EQ(*read_on_text_path<Limits>("v = {}"), (Limits{64, 50, 0.5, ""}));
  EXPECT_EQ(*read_on_text_path<Limits>("v = { pct = 100, ratio = 2 }"), (Limits{64, 80, 2.0, ""}));
  EXPECT_EQ(*read_on_table_path<Limits>("v = { note = 1979-05-27 }"), (Limits{64, 50, 0.5, "1979-05-27"}));
  // A value refused by its own check is shown at the value.
  EXPECT_EQ(read_on_text_path<Limits>("v = { note = \"..\" }").error(),
            "TOML parse error at line 1, column 14\n"
            "  |\n"
            "1 | v = { note = \"..\" }\n"
            "  |              ^^^^\n"
            "note must not be `..`\n");
  EXPECT_EQ(read_on_table_path<Limits>("v = { note = \"..\" }").error(), "note must not be `..`\nin `v.note`\n");
  // A refused key is shown at the key itself.
  EXPECT_EQ(read_on_text_path<Limits>("v = { pct = 1, extra = 1 }").error(),
            "TOML parse error at line 1, column 16\n"
            "  |\n"
            "1 | v = { pct = 1, extra = 1 }\n"
            "  |                ^^^^^\n"
            "unknown field `extra`, expected one of `budget`, `pct`, `ratio`, `note`\n");
}

TEST(RecordEngine, OneKeyAndNoKeys) {
  const Case single_cases[] = {
      {"[]", "invalid length 0, expected struct Single with 1 element"},
      {"{ other = 1 }", "unknown field `other`, expected `name`"},
      {"{}", "missing field `name`"},
  };
  check_cases<Single>(single_cases);
  const Case closed_cases[] = {
      {"{}", "ok"},
      {"[]", "ok"},
      {"{ x = 1 }", "unknown field `x`, there are no fields"},
      {"[1]", "ok", "invalid length 1, expected fewer elements in array"},
  };
  check_cases<Closed>(closed_cases);
}

TEST(RecordEngine, AGivenKeyReplacesTheStartValue) {
  const Limits kept{1, 2, 3, "kept"};
  const Limits fresh{64, 50, 0.5, ""};
  for (const auto& read : {read_on_text_path<Outer>("v = {}"), read_on_table_path<Outer>("v = {}")}) {
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, (Outer{kept, {{"kept", kept}}, {kept}}));
  }
  // A nested record starts from its own start values, a list and a map from
  // empty; a positional record the same.
  const char* given = "v = { limits = { pct = 10 }, named = { a = {} }, list = [{ budget = 5 }] }";
  for (const auto& read : {read_on_text_path<Outer>(given), read_on_table_path<Outer>(given)}) {
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, (Outer{{64, 10, 0.5, ""}, {{"a", fresh}}, {{5, 50, 0.5, ""}}}));
  }
  EXPECT_EQ(*read_on_table_path<Outer>("v = [[], {}, []]"), (Outer{fresh, {}, {}}));
}

TEST(RecordEngine, KeyPathsAndPositions) {
  // Lists add no key to the path; map entries add their name.
  EXPECT_EQ(read_on_table_path<Outer>(R"(v = { limits = { pct = "x" } })").error(),
            "invalid type: string \"x\", expected u32\nin `v.limits.pct`\n");
  EXPECT_EQ(read_on_table_path<Outer>(R"(v = { named = { a = { pct = "x" } } })").error(),
            "invalid type: string \"x\", expected u32\nin `v.named.a.pct`\n");
  EXPECT_EQ(read_on_table_path<Outer>(R"(v = { list = [{}, { pct = "x" }] })").error(),
            "invalid type: string \"x\", expected u32\nin `v.list.pct`\n");
  EXPECT_EQ(read_on_text_path<Outer>(R"(v = { list = [{}, { pct = "x" }] })").error(),
            "TOML parse error at line 1, column 27\n"
            "  |\n"
            "1 | v = { list = [{}, { pct = \"x\" }] }\n"
            "  |                           ^^^\n"
            "invalid type: string \"x\", expected u32\n");
  // A closing check's failure points at the record's table.
  EXPECT_EQ(read_on_text_path<Outer>("v = { limits = { budget = 0 } }").error(),
            "TOML parse error at line 1, column 16\n"
            "  |\n"
            "1 | v = { limits = { budget = 0 } }\n"
            "  |                ^^^^^^^^^^^^^^\n"
            "budget must be positive\n");
  // A table of header tables: the caret is under the header.
  EXPECT_EQ(read_on_text_path<Outer>("[v.named.first]\nbudget = 0\n").error(),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | [v.named.first]\n"
            "  | ^^^^^^^^^^^^^^^\n"
            "budget must be positive\n");
}

// A record read from a whole document, rendered as the loader renders it.
template <typename T>
std::string read_from_document(std::string_view text) {
  toml::Document document = testing::parse(text);
  auto read = engine::read_text<T>(document.root());
  if (read) return "ok";
  read.error().set_source(document.source());
  return read.error().display();
}

// What concerns the table of a record read from a whole document (a missing
// or duplicate key, its closing check) is placed at the document, as it is
// at the header of a header table.
TEST(RecordEngine, RecordsReadFromAWholeDocumentPlaceTheirFailures) {
  EXPECT_EQ(read_from_document<Entry>("name = \"p\"\ntiers = []\n"),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | name = \"p\"\n"
            "  | ^^^^^^^^^^\n"
            "missing field `command`\n");
  EXPECT_EQ(read_from_document<Entry>("# entry\nname = \"p\"\ncommand = \"c\"\ntiers = []\ntimeout = 1\ntimeoutSecs = 2\n"),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | # entry\n"
            "  | ^^^^^^^\n"
            "duplicate field `timeout`\n");
  EXPECT_EQ(read_from_document<Limits>("\xEF\xBB\xBF" "budget = 0\r\n"),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | budget = 0\n"
            "  | ^^^^^^^^^^\n"
            "budget must be positive\n");
  EXPECT_EQ(read_from_document<Entry>(""),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | \n"
            "  | ^\n"
            "missing field `name`\n");
  // A failure inside keeps its own place.
  EXPECT_EQ(read_from_document<Limits>("pct = 1\nextra = 1\n"),
            "TOML parse error at line 2, column 1\n"
            "  |\n"
            "2 | extra = 1\n"
            "  | ^^^^^\n"
            "unknown field `extra`, expected one of `budget`, `pct`, `ratio`, `note`\n");
}

TEST(RecordEngine, Scalars) {
  const Case u16_cases[] = {
      {"65535", "ok"},
      {"65536", "invalid value: integer `65536`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u16"},
      {"\"1\"", "invalid type: string \"1\", expected u16"},
  };
  check_cases<std::uint16_t>(u16_cases);

  const Case u64_cases[] = {
      {"18446744073709551615", "ok", "u64 value was too large"},
      {"18446744073709551616", "invalid type: integer `18446744073709551616` as i128, expected u64",
       "invalid type: integer `18446744073709551616` as i128, expected any valid TOML value"},
      {"170141183460469231731687303715884105728",
       "invalid type: integer `170141183460469231731687303715884105728` as u128, expected u64",
       "invalid type: integer `170141183460469231731687303715884105728` as u128, expected any valid TOML value"},
      {"12345678901234567890123456789012345678901", "integer number overflowed"},
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
  };
  check_cases<std::uint64_t>(u64_cases);
  EXPECT_EQ(*read_on_text_path<std::uint64_t>("v = 18446744073709551615"), std::numeric_limits<std::uint64_t>::max());

  const Case nonzero_cases[] = {
      {"1", "ok"},
      {"0", "invalid value: integer `0`, expected a nonzero usize"},
      {"-1", "invalid value: integer `-1`, expected a nonzero usize"},
      {"\"2\"", "invalid type: string \"2\", expected a nonzero usize"},
  };
  check_cases<std::uint64_t, engine::NonzeroUsize>(nonzero_cases);

  const Case f64_cases[] = {
      {"3", "ok"},
      {"true", "invalid type: boolean `true`, expected f64"},
      {"1e999", "floating-point number overflowed"},
      {"-inf", "ok"},
      {"nan", "ok"},
  };
  check_cases<double>(f64_cases);
  EXPECT_EQ(*read_on_text_path<double>("v = 3"), 3.0);
  EXPECT_EQ(*read_on_table_path<double>("v = -inf"), -std::numeric_limits<double>::infinity());

  const Case text_cases[] = {
      {"\"true\"", "invalid type: string \"true\", expected a boolean"},
      {"2.0", "invalid type: floating point `2.0`, expected a boolean"},
      {"[]", "invalid type: sequence, expected a boolean"},
  };
  check_cases<bool>(text_cases);
  const Case list_cases[] = {
      {R"('a"b\c')", "invalid type: string \"a\\\"b\\\\c\", expected a sequence"},
      {R"(["a", 5])", "invalid type: integer `5`, expected a string"},
      {"{ a = 1 }", "invalid type: map, expected a sequence"},
      {"1979-05-27", "invalid type: map, expected a sequence", "invalid type: string \"1979-05-27\", expected a sequence"},
  };
  check_cases<std::vector<std::string>>(list_cases);
  const Case map_cases[] = {
      {R"({ b = "x", a = "y" })", "ok"},
      {"[]", "invalid type: sequence, expected a map"},
      {"1979-05-27", "ok", "invalid type: string \"1979-05-27\", expected a map"},
  };
  check_cases<engine::NamedMap<std::string>>(map_cases);
  // A date-time read as a map is one entry named by the reserved key.
  EXPECT_EQ(*read_on_text_path<engine::NamedMap<std::string>>("v = 1979-05-27"),
            (engine::NamedMap<std::string>{{"$__toml_private_datetime", "1979-05-27"}}));
}

TEST(RecordEngine, AccessesReportAValueAskedForWithoutAKey) {
  toml::Document document = testing::parse("a = 1\n");
  engine::TableAccess<engine::TextNode> text(engine::TextNode(document.root()));
  EXPECT_EQ(text.next_value<engine::U64>().error().message(),
            "no more values in next_value_seed, internal error in ValueDeserializer");
  toml::Value table = toml::Value(toml::Table{{"a", toml::Value(1)}});
  engine::TableAccess<engine::ValueNode> value(engine::ValueNode{table});
  ASSERT_EQ(value.next_key(), std::optional<std::string_view>("a"));
  EXPECT_EQ(*value.next_value<engine::U64>(), 1u);
  EXPECT_EQ(value.next_value<engine::U64>().error().message(), "value is missing");
  EXPECT_FALSE(value.next_key().has_value());
}

TEST(RecordEngine, WriteBack) {
  toml::Value out;
  ASSERT_TRUE(engine::write_value(Entry{"p", "c", std::nullopt, {}, {Tier::review}, 5}, out));
  EXPECT_EQ(out, toml::Value(toml::Table{
                     {"name", toml::Value("p")},
                     {"command", toml::Value("c")},
                     {"env_pass", toml::Value(toml::Array{})},
                     {"tiers", toml::Value(toml::Array{toml::Value("REVIEW")})},
                     {"timeout", toml::Value(5)},
                 }));
  EXPECT_EQ(engine::write_value(Entry{.timeout = std::uint64_t{1} << 63}, out).error().message,
            "u64 value was too large");
  ASSERT_TRUE(engine::write_value(std::uint64_t{9223372036854775807}, out));
  EXPECT_EQ(out, toml::Value(std::int64_t{9223372036854775807}));
  ASSERT_TRUE(engine::write_value(-std::numeric_limits<double>::quiet_NaN(), out));
  EXPECT_TRUE(std::isnan(out.as_float()));
  EXPECT_FALSE(std::signbit(out.as_float()));
}

// The allowance of a read: the floor's half for values while the tree
// leaves room for it, else what room it leaves, but never less than the
// least; past the floor, five bytes a byte of text, or what eleven leave
// beside the tree.
TEST(ReadBudget, AllowanceOfARead) {
  using engine::ReadBudget;
  constexpr std::size_t floor = ReadBudget::kFloorBytes;
  constexpr std::size_t mb = 1000 * 1000;
  struct Case {
    std::size_t text;
    std::size_t tree;
    std::size_t allowance;
  };
  const Case cases[] = {
      {0, 0, floor / 2},
      {100, floor / 4, floor / 2},
      {100, floor - 3 * ReadBudget::kLeastBytes, 3 * ReadBudget::kLeastBytes},
      {100, floor + 1, ReadBudget::kLeastBytes},
      {10 * mb, 0, 50 * mb},
      {10 * mb, 100 * mb, 10 * mb},
      {10 * mb, 200 * mb, ReadBudget::kLeastBytes},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadBudget::allowance_for(c.text, c.tree), c.allowance) << c.text << " " << c.tree;
  }
}

// Reads under a share: the texts of kept reads add up, a text serving
// several reads counts once, and what kept reads hold is taken from the
// later ones; a failed read's text and values are gone and leave the share
// as it was.
TEST(ReadBudget, ReadsOfAShare) {
  using engine::ReadBudget;
  constexpr std::size_t large = ReadBudget::kFloorBytes;  // its values may take five times that
  const auto text = std::make_shared<const std::string>();
  const engine::ReadShare share;
  {
    ReadBudget first(large, 0, text);
    EXPECT_EQ(ReadBudget::left(), 5 * large);
    ASSERT_TRUE(ReadBudget::charge(1000));
    first.keep();
    first.keep();
  }
  {
    const engine::ReadShare inner;  // leaves the reads to the share in place
    ReadBudget same_text(large, 0, text);
    EXPECT_EQ(ReadBudget::left(), 5 * large - 1000);
  }
  {
    ReadBudget failed(large, 0);
    EXPECT_EQ(ReadBudget::left(), 10 * large - 1000);
    ASSERT_TRUE(ReadBudget::charge(500));
  }
  {
    ReadBudget other_text(large, 0);
    EXPECT_EQ(ReadBudget::left(), 10 * large - 1000);
  }
  EXPECT_EQ(ReadBudget::left(), std::nullopt);
}

}  // namespace
}  // namespace vorn::core::config
