/*
 * Exercises the typed layer over the reader: occurrence records, records described by RecordSpec
 * and Field tables, enums mapped to words by EnumSpec, and hand-written codecs built from
 * begin_variant, read_record, read_sequence and similar pieces. A record reads either from an
 * object keyed by field name or from an array in field order, and it is written as an object in
 * field-table order. Error tables pin the exact messages and positions for unknown, duplicate and
 * missing fields, wrong types and lengths, out-of-range integers, and checks that fail after a
 * value was read. Strict records reject unknown keys; lenient ones skip them, requiring only
 * well-formed syntax.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/json/occurrence.hpp"
#include "platform/json/record.hpp"
#include "platform/text/alternatives.hpp"

namespace vorn::json {
namespace {

template <class T>
std::string display(const std::expected<T, Error>& result) {
  // Reduces a result to "ok" or its failure text, so success rows and failure rows compare against
  // one string.
  return result ? std::string("ok") : result.error().display();
}

// ---------------------------------------------------------------- Occurrence

TEST(Occurrence, ReadsBothFormsAndWritesFieldOrder) {
  struct Case {
    std::string_view input;
    std::string_view written;
  };
  // Both the object form, with keys in any order, and the array form [ordinal, call] are accepted.
  // The output puts ordinal first and writes the call with sorted keys, as the plain writer does.
  const Case cases[] = {
      {R"({"ordinal":0,"call":null})", R"({"ordinal":0,"call":null})"},
      {R"( {"call":{"b":1,"a":2},"ordinal":2} )", R"({"ordinal":2,"call":{"a":2,"b":1}})"},
      {R"([3,{"x":[1.0,-0]}])", R"({"ordinal":3,"call":{"x":[1.0,-0.0]}})"},
      {R"([18446744073709551615,"c"])", R"({"ordinal":18446744073709551615,"call":"c"})"},
  };
  for (const Case& c : cases) {
    auto occurrence = read_occurrence_json(c.input);
    ASSERT_TRUE(occurrence.has_value()) << c.input << ": " << occurrence.error().display();
    EXPECT_EQ(write_occurrence_json(*occurrence), c.written);
  }
  Object call;
  call.insert_or_assign("b", Value::unsigned_integer(1));
  call.insert_or_assign("a", Value::unsigned_integer(2));
  // A call built in code is written in the same sorted key order as one read from text.
  EXPECT_EQ(write_occurrence_json({2, Value(call)}), R"({"ordinal":2,"call":{"a":2,"b":1}})");
}

TEST(Occurrence, FailuresWithTheirPositions) {
  struct Case {
    std::string_view input;
    std::string_view display;
  };
  // Missing fields are found only at the closing brace, once all keys have been seen. A wrong
  // array length is reported at the closing bracket. A scalar of the wrong type points at its last
  // byte. A container of the wrong type points at the byte before it, so [1] fails at column 11,
  // the colon. 18446744073709551616 reads as a float, which is why its message names a floating
  // point.
  const Case cases[] = {
      {R"({"call":null})", "missing field `ordinal` at line 1 column 13"},
      {"{}", "missing field `ordinal` at line 1 column 2"},
      {R"({"ordinal":1})", "missing field `call` at line 1 column 13"},
      {"[3]", "invalid length 1, expected struct Occurrence with 2 elements at line 1 column 3"},
      {"[ ]", "invalid length 0, expected struct Occurrence with 2 elements at line 1 column 3"},
      {"[3,{},4]", "trailing characters at line 1 column 7"},
      {"[3,{},]", "trailing comma at line 1 column 7"},
      {"[3,", "EOF while parsing a value at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Occurrence at line 1 column 1"},
      {"null", "invalid type: null, expected struct Occurrence at line 1 column 4"},
      {"-2.5", "invalid type: floating point `-2.5`, expected struct Occurrence at line 1 column 4"},
      {R"("a\"b")", R"(invalid type: string "a\"b", expected struct Occurrence at line 1 column 6)"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"ordinal":0,"call":null} x)", "trailing characters at line 1 column 27"},
      {R"({"ordinal":-1,"call":null})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
      {R"({"ordinal":1.0,"call":null})", "invalid type: floating point `1.0`, expected u64 at line 1 column 14"},
      {R"({"ordinal":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 31"},
      {R"({"ordinal":"1"})", R"(invalid type: string "1", expected u64 at line 1 column 14)"},
      {R"({"ordinal":[1]})", "invalid type: sequence, expected u64 at line 1 column 11"},
      {R"({"ordinal":0,"x":1})", "unknown field `x`, expected `ordinal` or `call` at line 1 column 16"},
      // Found before the second value is read: the broken value after it is never reached.
      {R"({"ordinal":0,"ordinal":[})", "duplicate field `ordinal` at line 1 column 22"},
      {R"({"ordinal":0 , "ordinal" :1})", "duplicate field `ordinal` at line 1 column 25"},
      {"{\n\"ordinal\":0,\n\"call\":[tru]}", "expected ident at line 3 column 12"},
  };
  for (const Case& c : cases) EXPECT_EQ(display(read_occurrence_json(c.input)), c.display) << c.input;
}

TEST(Occurrence, NestingCountsTheRecordItself) {
  const std::string head = R"({"ordinal":0,"call":)";
  auto with_call_depth = [&](int depth) { return head + std::string(depth, '[') + std::string(depth, ']') + "}"; };
  // The record's own object is one level, so the call may nest 126 arrays. At 127 arrays, the
  // 127th bracket after the head is the 128th level and fails at its own column.
  EXPECT_TRUE(read_occurrence_json(with_call_depth(126)).has_value());
  EXPECT_EQ(display(read_occurrence_json(with_call_depth(127))),
            "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127));
}

// ---------------------------------------------------------------- a strict record with defaults

struct Contract {
  // The member initialisers are the defaults that absent optional fields keep.
  std::string authority = "local-session";
  std::optional<Value> context;
  std::uint64_t max_retries = 2;
  Value auxiliary;
  bool hermetic = false;
  // A set, so duplicate strings in the input collapse and the output comes out sorted.
  std::set<std::string> inputs;
};

// Not required: an absent key leaves the member as constructed.
constexpr FieldOptions optional_field{.required = false};
// Table order is the element order of the array form and the key order when writing.
constexpr Field<Contract> contract_fields[] = {
    field<&Contract::authority>("authority", optional_field),
    field<&Contract::context>("context", optional_field),
    field<&Contract::max_retries>("max_retries", optional_field),
    field<&Contract::auxiliary>("auxiliary", optional_field),
    field<&Contract::hermetic>("hermetic", optional_field),
    field<&Contract::inputs>("inputs", optional_field),
};
constexpr RecordSpec<Contract> contract_record{.name = "Contract", .fields = contract_fields};

// [] and {} both mean every field is absent. A short array fills the leading fields in order:
// ["a", null, 5] sets authority, leaves context empty for the null, and sets max_retries.
TEST(StrictRecord, AbsentFieldsKeepTheirDefaultsInBothForms) {
  for (std::string_view empty : {"{}", "[]", " \n[ ]\t"}) {
    auto contract = read_record_text(empty, contract_record);
    ASSERT_TRUE(contract.has_value()) << empty;
    EXPECT_EQ(contract->authority, "local-session");
    EXPECT_FALSE(contract->context.has_value());
    EXPECT_EQ(contract->max_retries, 2u);
    EXPECT_TRUE(contract->auxiliary.is_null());
  }
  auto partial = read_record_text(R"(["a", null, 5])", contract_record);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->authority, "a");
  EXPECT_FALSE(partial->context.has_value());
  EXPECT_EQ(partial->max_retries, 5u);

  auto full = read_record_text(
      R"({"inputs":["b","a","a"],"hermetic":true,"auxiliary":{"k":[1]},"context":{"c":1},"max_retries":0})",
      contract_record);
  ASSERT_TRUE(full.has_value()) << full.error().display();
  EXPECT_EQ(full->inputs, (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(full->hermetic);
  EXPECT_EQ(full->max_retries, 0u);
  ASSERT_TRUE(full->context.has_value());
  // Writing follows the field table, not the input order, and includes defaulted fields such as
  // authority.
  EXPECT_EQ(record_to_text(*full, contract_record),
            R"({"authority":"local-session","context":{"c":1},"max_retries":0,"auxiliary":{"k":[1]},)"
            R"("hermetic":true,"inputs":["a","b"]})");
}

TEST(StrictRecord, Failures) {
  struct Case {
    std::string_view input;
    std::string_view display;
  };
  // Unknown keys are fatal here, and the message lists every field name, right after the key. null
  // for a plain u64 is a type error. An array longer than the six fields fails at its seventh
  // element.
  const Case cases[] = {
      {R"({"Authority":"x"})",
       "unknown field `Authority`, expected one of `authority`, `context`, `max_retries`, `auxiliary`, `hermetic`, "
       "`inputs` at line 1 column 12"},
      {R"({"context":null,"context":1})", "duplicate field `context` at line 1 column 25"},
      {R"({"max_retries":2.0})", "invalid type: floating point `2.0`, expected u64 at line 1 column 18"},
      {R"({"max_retries":"2"})", R"(invalid type: string "2", expected u64 at line 1 column 18)"},
      {R"({"max_retries":null})", "invalid type: null, expected u64 at line 1 column 19"},
      {R"({"max_retries":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"({"hermetic":1})", "invalid type: integer `1`, expected a boolean at line 1 column 13"},
      {R"({"inputs":null})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"inputs":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"inputs":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 16"},
      {R"(["a",null,1,null,false,[],7])", "trailing characters at line 1 column 27"},
      {R"("x")", R"(invalid type: string "x", expected struct Contract at line 1 column 3)"},
      {R"({"authority":"a"} b)", "trailing characters at line 1 column 19"},
      {R"({"authority":"a",})", "trailing comma at line 1 column 18"},
  };
  for (const Case& c : cases) EXPECT_EQ(display(read_record_text(c.input, contract_record)), c.display) << c.input;
  // The u64 maximum is accepted; one more would read as a float and fail as above.
  EXPECT_TRUE(read_record_text(R"({"max_retries":18446744073709551615})", contract_record).has_value());
}

// ---------------------------------------------------------------- a lenient record with nested records and words

enum class End { completed, failed, empty };
// The words are listed in the order of End's enumerators.
constexpr std::string_view end_words[] = {"completed", "failed", "empty"};
constexpr EnumSpec end_enum{.name = "End", .words = end_words};

struct Usage {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
};
constexpr Field<Usage> usage_fields[] = {field<&Usage::input>("input"), field<&Usage::output>("output")};
// skip: keys missing from the table are read and discarded instead of failing.
constexpr RecordSpec<Usage> usage_record{.name = "Usage", .fields = usage_fields, .unknown_fields = UnknownFields::skip};

struct Metrics {
  std::uint64_t elapsed_ms = 0;
  std::optional<Usage> usage;
  std::optional<double> cost;
  std::string model;
  std::uint32_t hallucinations = 0;
  std::optional<End> end;
};

}  // namespace

// Specialising Codec lets fields of type Usage and std::optional<Usage> find their reader and
// writer. It leaves the anonymous namespace because an explicit specialisation must be declared in
// the template's own namespace, not in a nested one.
template <>
struct Codec<Usage> : RecordCodec<usage_record> {};

namespace {

// when_absent writes a field only while its optional holds a value. when_default, used for
// hallucinations, skips the field while it equals its default 0.
constexpr FieldOptions when_present{.required = false, .omit = Omit::when_absent};
constexpr Field<Metrics> metrics_fields[] = {
    field<&Metrics::elapsed_ms>("elapsed_ms"),
    field<&Metrics::usage>("usage", when_present),
    field<&Metrics::cost>("cost", when_present),
    field<&Metrics::model>("model"),
    field<&Metrics::hallucinations>("hallucinations", {.required = false, .omit = Omit::when_default}),
    field<&Metrics::end, Codec<std::optional<End>>>("end", when_present),
};
constexpr RecordSpec<Metrics> metrics_record{
    .name = "Metrics", .fields = metrics_fields, .unknown_fields = UnknownFields::skip};

struct Reply {
  std::string model_id;
  std::string diff;
  bool applied = false;
  std::optional<std::string> shape;
  std::optional<Metrics> metrics;
};

}  // namespace

template <>
struct Codec<End> : WordCodec<End, end_enum> {};
template <>
struct Codec<Metrics> : RecordCodec<metrics_record> {};

namespace {

constexpr Field<Reply> reply_fields[] = {
    field<&Reply::model_id>("model_id"),
    field<&Reply::diff>("diff"),
    field<&Reply::applied>("applied"),
    field<&Reply::shape>("shape", when_present),
    field<&Reply::metrics>("metrics", when_present),
};
constexpr RecordSpec<Reply> reply_record{.name = "Reply", .fields = reply_fields, .unknown_fields = UnknownFields::skip};

std::string reply_round_trip(std::string_view input) {
  auto reply = read_record_text(input, reply_record);
  if (!reply) return "error: " + reply.error().display();
  // bare_exponent writes 1e16 where the other style writes 1e+16.
  return record_to_text(*reply, reply_record, FloatStyle::bare_exponent);
}

TEST(LenientRecord, SkipsUnknownKeysAndWritesOnlyWhatIsPresent) {
  struct Case {
    std::string_view input;
    std::string_view written;
  };
  // null for an optional field reads as absent, so shape and metrics disappear from the output. An
  // enum may come as a word or as {"failed":null}. Nested records nest arrays:
  // [5,[1,2],null,"q",3,"empty"] means elapsed_ms 5, usage 1 and 2, no cost, model q, 3
  // hallucinations and end empty. An integer cost of 3 is written 3.0 as an f64.
  const Case cases[] = {
      {R"({"diff":"d","model_id":"","applied":false,"x":{"deep":[1,{"y":null}]},"shape":null,"metrics":null})",
       R"({"model_id":"","diff":"d","applied":false})"},
      {R"({"model_id":"m","diff":"","applied":true,"metrics":{"z":1,"model":"q","end":{"failed":null},)"
       R"("elapsed_ms":7,"hallucinations":0,"cost":1e16,"usage":{"output":2,"input":1,"u":[]}}})",
       R"({"model_id":"m","diff":"","applied":true,"metrics":{"elapsed_ms":7,"usage":{"input":1,"output":2},)"
       R"("cost":1e16,"model":"q","end":"failed"}})"},
      {R"(["m","d",true])", R"({"model_id":"m","diff":"d","applied":true})"},
      {R"(["m","d",true,null,[5,[1,2],null,"q",3,"empty"]])",
       R"({"model_id":"m","diff":"d","applied":true,"metrics":{"elapsed_ms":5,"usage":{"input":1,"output":2},)"
       R"("model":"q","hallucinations":3,"end":"empty"}})"},
      {R"({"model_id":"m","diff":"d","applied":true,"metrics":{"elapsed_ms":1,"model":"q","cost":3}})",
       R"({"model_id":"m","diff":"d","applied":true,"metrics":{"elapsed_ms":1,"cost":3.0,"model":"q"}})"},
      // A skipped value need only be well-formed: numbers beyond a double pass.
      {R"({"u":1e400,"model_id":"m","diff":"","applied":false,"x":[-1e999,{"y":123456789012345678901234567890e400}]})",
       R"({"model_id":"m","diff":"","applied":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_round_trip(c.input), c.written) << c.input;

  // A non-finite cost has no JSON number: it is written null.
  Reply reply{.model_id = "m", .diff = "", .applied = false, .shape = "prose", .metrics = Metrics{}};
  reply.metrics->cost = std::nan("");
  EXPECT_EQ(record_to_text(reply, reply_record, FloatStyle::bare_exponent),
            R"({"model_id":"m","diff":"","applied":false,"shape":"prose",)"
            R"("metrics":{"elapsed_ms":0,"cost":null,"model":""}})");
}

TEST(LenientRecord, Failures) {
  struct Case {
    std::string_view input;
    std::string_view display;
  };
  const std::string_view head = R"({"model_id":"m","diff":"d","applied":true,"metrics":)";
  // Skipped values must still be well-formed, so a trailing comma or a broken number inside them
  // fails. An array may end once the required fields are filled, as ["m","d",true] did above, but
  // a shorter array fails with a message counting all five fields.
  const Case cases[] = {
      {"{}", "missing field `model_id` at line 1 column 2"},
      {R"({"applied":true,"diff":""})", "missing field `model_id` at line 1 column 26"},
      {R"({"model_id":"m","applied":true})", "missing field `diff` at line 1 column 31"},
      {R"({"model_id":"m","model_id":"n"})", "duplicate field `model_id` at line 1 column 26"},
      {R"({"model_id":"m","diff":"d","applied":0})", "invalid type: integer `0`, expected a boolean at line 1 column 38"},
      {R"({"x":[1,],"model_id":"m"})", "trailing comma at line 1 column 9"},
      {R"({"x":1e,"model_id":"m"})", "invalid number at line 1 column 8"},
      {R"({"x":[-],"model_id":"m"})", "invalid number at line 1 column 8"},
      {R"({"model_id":"m","diff":"d","applied":true,"metrics":{"elapsed_ms":1,"model":"q","cost":1e400}})",
       "number out of range at line 1 column 92"},
      {R"(["m","d"])", "invalid length 2, expected struct Reply with 5 elements at line 1 column 9"},
      {R"(["m","d",true,null,null,1])", "trailing characters at line 1 column 25"},
      {"[]", "invalid length 0, expected struct Reply with 5 elements at line 1 column 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display(read_record_text(c.input, reply_record)), c.display) << c.input;
  }
  // Each row is appended to head, so columns include its 52 bytes: the missing elapsed_ms in {} is
  // reported at column 54, the inner closing brace. 4294967296 is one past the u32 maximum.
  const Case metrics_cases[] = {
      {"{}}", "missing field `elapsed_ms` at line 1 column 54"},
      {R"({"elapsed_ms":1}})", "missing field `model` at line 1 column 68"},
      {R"({"elapsed_ms":1,"model":"q","end":"Completed"}})",
       "unknown variant `Completed`, expected one of `completed`, `failed`, `empty` at line 1 column 97"},
      {R"({"elapsed_ms":1,"model":"q","end":5}})", "invalid type: integer `5`, expected enum End at line 1 column 87"},
      {R"({"elapsed_ms":1,"model":"q","end":{"empty":1}}})",
       "invalid type: integer `1`, expected unit at line 1 column 96"},
      {R"({"elapsed_ms":1,"model":"q","end":{"empty":null,"x":1}}})", "expected value at line 1 column 99"},
      {R"({"elapsed_ms":1,"model":"q","hallucinations":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 107"},
      {R"({"elapsed_ms":1,"model":"q","hallucinations":-1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 99"},
      {R"({"elapsed_ms":1,"model":"q","hallucinations":1.0}})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 100"},
      {R"({"elapsed_ms":1,"model":"q","cost":"1"}})", R"(invalid type: string "1", expected f64 at line 1 column 90)"},
      {R"({"elapsed_ms":1,"model":"q","usage":{"input":1}}})", "missing field `output` at line 1 column 99"},
      {R"({"elapsed_ms":1,"model":"q","usage":[1]}})",
       "invalid length 1, expected struct Usage with 2 elements at line 1 column 91"},
  };
  for (const Case& c : metrics_cases) {
    const std::string input = std::string(head) + std::string(c.input);
    EXPECT_EQ(display(read_record_text(input, reply_record)), c.display) << input;
  }
}

// ---------------------------------------------------------------- an enumeration with content

struct Verdict {
  std::string verdict;
};
constexpr Field<Verdict> verdict_fields[] = {field<&Verdict::verdict>("verdict")};
// .kind changes the word used in messages, giving "struct variant Kind::Verdict" in the errors
// below.
constexpr RecordSpec<Verdict> verdict_record{.name = "Kind::Verdict", .fields = verdict_fields, .kind = "struct variant"};

// The word at index 1, verdict, is the only one with content.
constexpr std::string_view kind_words[] = {"observation", "verdict"};
constexpr EnumSpec kind_enum{.name = "Kind", .words = kind_words};

// "observation", {"observation":null}, or {"verdict":{"verdict":word}} / {"verdict":[word]}.
struct KindCodec {
  using value_type = std::optional<Verdict>;
  static std::expected<value_type, Error> read(Reader& reader) {
    // begin_variant accepts a bare word or a one-key object, and reports the word's index and
    // which form it found. In the object form, the codec must consume the content and then call
    // end_variant to close the object.
    auto tag = begin_variant(reader, kind_enum);
    if (!tag) return std::unexpected(tag.error());
    value_type kind;
    if (tag->index == 1) {
      // A bare verdict word has no content to read, so it is rejected as a unit variant.
      if (!tag->in_object) return std::unexpected(Error(message::invalid_type(message::found_unit_variant, "struct variant")));
      auto verdict = read_record(reader, verdict_record);
      if (!verdict) return std::unexpected(verdict.error());
      kind = *verdict;
    } else if (tag->in_object) {
      // An object-form unit variant must carry null, as in {"observation":null}.
      if (auto unit = read_null(reader); !unit) return std::unexpected(unit.error());
    }
    if (tag->in_object) {
      if (auto end = end_variant(reader); !end) return std::unexpected(end.error());
    }
    // An empty optional stands for observation.
    return kind;
  }
};

TEST(Variants, WordOrObjectWithContent) {
  EXPECT_FALSE(read_text_as<KindCodec>(R"("observation")")->has_value());
  EXPECT_FALSE(read_text_as<KindCodec>(R"({"observation":null})")->has_value());
  EXPECT_EQ(read_text_as<KindCodec>(R"({"verdict":{"verdict":"narration"}})")->value().verdict, "narration");
  EXPECT_EQ(read_text_as<KindCodec>(R"( { "verdict" : [ "answer" ] } )")->value().verdict, "answer");

  struct Case {
    std::string_view input;
    std::string_view display;
  };
  // [] fails at column 0, before the bracket, since neither a word nor an object starts there.
  const Case cases[] = {
      {R"("verdict")", "invalid type: unit variant, expected struct variant at line 1 column 9"},
      {R"("retrieval")",
       "unknown variant `retrieval`, expected `observation` or `verdict` at line 1 column 11"},
      {R"({"verdict":[]})",
       "invalid length 0, expected struct variant Kind::Verdict with 1 element at line 1 column 13"},
      {R"({"verdict":{}})", "missing field `verdict` at line 1 column 13"},
      {R"({"verdict":{"x":1}})", "unknown field `x`, expected `verdict` at line 1 column 15"},
      {R"({"verdict":{"verdict":"a","verdict":"b"}})", "duplicate field `verdict` at line 1 column 35"},
      {R"({"verdict":5})", "invalid type: integer `5`, expected struct variant Kind::Verdict at line 1 column 12"},
      {R"({5:null})", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {"[]", "invalid type: sequence, expected enum Kind at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(display(read_text_as<KindCodec>(c.input)), c.display) << c.input;
}

// ---------------------------------------------------------------- sequences and custom checks

// A text that must not be "x": a check made after the value was read, so its
// failure has no position of its own.
struct CheckedTextCodec {
  using value_type = std::string;
  static std::expected<std::string, Error> read(Reader& reader) {
    auto text = read_string_value(reader);
    if (!text) return text;
    // An Error built from a message alone has no position. It gets one only from the caller of
    // read, as the test below shows.
    if (*text == "x") return std::unexpected(Error("x is not allowed"));
    return text;
  }
};

TEST(Sequences, ExpectedTextsAndCustomChecks) {
  using Texts = Codec<std::vector<std::string>>;
  // A map where a sequence is expected is rejected before it is read, at column 0.
  EXPECT_EQ(display(read_text_as<Texts>("{}")), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(display(read_text_as<Texts>("[1]")), "invalid type: integer `1`, expected a string at line 1 column 2");
  // A vector keeps duplicates, unlike the set in Contract.
  EXPECT_EQ(read_text_as<Texts>(R"(["a","a"])")->size(), 2u);
  EXPECT_TRUE(read_text_as<Texts>("[]")->empty());

  // A check failure inside a sequence is placed where the sequence stopped reading.
  struct CheckedTexts {
    using value_type = std::vector<std::string>;
    static std::expected<value_type, Error> read(Reader& reader) {
      value_type out;
      auto status = read_sequence(reader, [&](Reader& element) -> std::expected<void, Error> {
        auto text = CheckedTextCodec::read(element);
        // The callback's failure is returned to read_sequence, which stops reading and gives it a
        // position.
        if (!text) return std::unexpected(text.error());
        out.push_back(*text);
        return {};
      });
      if (!status) return std::unexpected(status.error());
      return out;
    }
  };
  // The rejected element ends at column 8, but the failure is placed at column 9, the closing
  // bracket the sequence had reached.
  EXPECT_EQ(display(read_text_as<CheckedTexts>(R"(["a","x"])")), "x is not allowed at line 1 column 9");
  EXPECT_EQ(display(read_text_as<CheckedTexts>(R"(["a", "x" , "b"])")), "x is not allowed at line 1 column 12");
  // At the top level, outside any array or object, where the value ends.
  EXPECT_EQ(display(read_text_as<CheckedTextCodec>(R"( "x" )")), "x is not allowed at line 1 column 4");
}

TEST(Alternatives, OneTwoOrMoreNames) {
  // One name is quoted alone, two are joined by "or", and three or more are listed after "one of".
  // The field and variant messages above use the same forms.
  EXPECT_EQ(text::alternatives_text({"ordinal"}), "`ordinal`");
  EXPECT_EQ(text::alternatives_text({"ordinal", "call"}), "`ordinal` or `call`");
  EXPECT_EQ(text::alternatives_text({"a", "b", "c"}), "one of `a`, `b`, `c`");
}

}  // namespace
}  // namespace vorn::json
