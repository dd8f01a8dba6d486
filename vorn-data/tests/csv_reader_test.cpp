/*
 * Tests CsvRecordReader through read_records from csv_records.hpp. It checks which records a
 * stream of bytes reads as, and how a failure's text names the record, line and byte offset. It
 * also checks that results do not depend on how the reads split the input. The same two case
 * tables drive both whole-text and byte-by-byte reading, so every dialect and error case also runs
 * with each record crossing a read boundary at every byte. CsvFile::open's failures are checked on
 * their own at the end.
 */
#include "vorn-data/src/csv_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "vorn-data/tests/csv_records.hpp"

namespace vorn::data {
namespace {


// Hands out the input one byte per read, so that every record of it crosses
// the end of the reader's window at every byte.
class ByteByByteSource final : public CsvSource {
 public:
  // Only a view is kept, so the text passed in must outlive the source.
  explicit ByteByByteSource(std::string_view text) : text_(text) {}
  DataResult<std::size_t> read(char* into, std::size_t room) override {
    // Returning 0 marks the end of input to the reader. The room check avoids writing into a
    // zero-length buffer.
    if (text_.empty() || room == 0) return 0;
    *into = text_.front();
    text_.remove_prefix(1);
    return 1;
  }

 private:
  std::string_view text_;
};

// The records of a source read byte by byte, or the failure's text.
std::variant<Records, std::string> read_byte_by_byte(std::string_view input) {
  ByteByByteSource source(input);
  // This picks the CsvSource overload of read_records rather than the text one, so the reader
  // really pulls from the one-byte source.
  auto records = read_records(source);
  // Returning the display text lets the byte-by-byte outcome be compared with an ErrorCase's
  // expected string through a single variant equality.
  if (!records) return records.error().display();
  return std::move(*records);
}

struct DialectCase {
  const char* name;
  std::string input;
  Records expected;
};

const std::vector<DialectCase>& dialect_cases() {
  // A function-local static, so the two tests using it share one table built on first use. An
  // empty line yields no record, and a lone "\r" ends a record as "\n" does. A quote opens a
  // quoted field only at its start. After the closing quote, any text joins the field, quotes
  // included. White space is kept, and an unterminated quote runs to the end of input instead of
  // failing. The NUL case is built with an explicit length of 11 so the embedded NUL is not taken
  // as the end.
  static const std::vector<DialectCase> cases = {
      {"plain", "id,name\n1,a\n2,b\n", {{"id", "name"}, {"1", "a"}, {"2", "b"}}},
      {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"crlf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"lone cr", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"empty lines skipped", "\n\na,b\n\n\r\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
      {"empty fields", "a,b,c\n,,\n", {{"a", "b", "c"}, {"", "", ""}}},
      {"separator at the very end", "a,b\n1,", {{"a", "b"}, {"1", ""}}},
      {"quoted comma and line break", "a,b\n\"x,y\",\"1\n2\"\n", {{"a", "b"}, {"x,y", "1\n2"}}},
      {"doubled quote", "a\n\"say \"\"hi\"\"\"\n", {{"a"}, {"say \"hi\""}}},
      {"quoted empty field", "a,b\n\"\",x\n", {{"a", "b"}, {"", "x"}}},
      {"text after the closing quote", "a\n\"ab\"cd\"e\n", {{"a"}, {"abcd\"e"}}},
      {"quote inside an unquoted field", "a\nx\"y\"\n", {{"a"}, {"x\"y\""}}},
      {"unterminated quote runs to the end", "a\n\"x,\ny", {{"a"}, {"x,\ny"}}},
      {"white space kept", "a, b\n 1 ,2 \n", {{"a", " b"}, {" 1 ", "2 "}}},
      {"byte-order mark skipped", "\xEF\xBB\xBF" "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"header only", "a,b\n", {{"a", "b"}}},
      {"long fields", "alpha_beta_gamma,delta\n0123456789abcdefghij,x\n",
       {{"alpha_beta_gamma", "delta"}, {"0123456789abcdefghij", "x"}}},
      {"nul and non-ascii", std::string("a,\xC3\xA9\n\0,\xE6\x97\xA5\n", 11), {{"a", "\xC3\xA9"}, {std::string(1, '\0'), "\xE6\x97\xA5"}}},
      {"empty input", "", {}},
      {"only line ends", "\n\r\n\r", {}},
  };
  return cases;
}

// Each case asserts success before comparing, so a case that fails to read stops the test with its
// name and the reader's error text.
TEST(CsvReader, ReadsTheDialect) {
  for (const DialectCase& c : dialect_cases()) {
    auto records = read_records(c.input);
    ASSERT_TRUE(records) << c.name << ": " << records.error().display();
    EXPECT_EQ(*records, c.expected) << c.name;
  }
}

TEST(CsvReader, ManyShortFieldsMoveCorrectly) {
  // Enough fields that the word-at-a-time copy runs with every gap size.
  std::string input = "a,b,c\n";
  Records expected{{"a", "b", "c"}};
  // Each line's first field carries 0 to 12 'x's before the number, the second is quoted, and the
  // third is 0 on every third line. Odd lines end in "\r\n", even ones in "\n". For i = 4 the line
  // is xxxx4,"28",4 with "\n" and reads as {"xxxx4", "28", "4"}.
  for (int i = 0; i < 200; ++i) {
    std::string x = std::string(static_cast<std::size_t>(i % 13), 'x') + std::to_string(i);
    std::string y = std::to_string(i * 7);
    input += x + ",\"" + y + "\"," + std::to_string(i % 3 == 0 ? 0 : i) + (i % 2 ? "\r\n" : "\n");
    expected.push_back({x, y, std::to_string(i % 3 == 0 ? 0 : i)});
  }
  auto records = read_records(input);
  ASSERT_TRUE(records);
  EXPECT_EQ(*records, expected);
}

struct ErrorCase {
  const char* name;
  std::string input;
  std::string expected;
};

const std::vector<ErrorCase>& error_cases() {
  static const std::vector<ErrorCase> cases = {
      {"one field too many", "a,b\n1,2\n3,4,5\n",
       "csv error: CSV error: record 2 (line: 3, byte: 8): found record with 3 fields, but the previous record has 2 "
       "fields"},
      {"one field too few", "a,b\n1\n", "csv error: CSV error: record 1 (line: 2, byte: 4): found record with 1 "
                                         "fields, but the previous record has 2 fields"},
      // Skipped empty lines belong to the reading of the record after them.
      {"after an empty line", "a,b\n\n1\n",
       "csv error: CSV error: record 1 (line: 2, byte: 4): found record with 1 fields, but the previous record has 2 "
       "fields"},
      // A "\r" ends a record; its "\n" is read with the next one.
      {"crlf", "a,b\r\n1,2\r\n3\r\n",
       "csv error: CSV error: record 2 (line: 2, byte: 9): found record with 1 fields, but the previous record has 2 "
       "fields"},
      {"invalid utf-8 in a record", "a\n\xFF\n",
       "csv error: CSV parse error: record 1 (line 2, field: 0, byte: 2): invalid utf-8: invalid UTF-8 in field 0 "
       "near byte index 0"},
      {"invalid utf-8 inside a later field", "a,b\n1,x\xC3(\n",
       "csv error: CSV parse error: record 1 (line 2, field: 1, byte: 4): invalid utf-8: invalid UTF-8 in field 1 "
       "near byte index 1"},
      {"invalid utf-8 in the header", "a,\xE2\x82\n",
       "csv error: CSV parse error: record 0 (line 1, field: 1, byte: 0): invalid utf-8: invalid UTF-8 in field 1 "
       "near byte index 0"},
      {"the count is checked before the text", "a,b\n\xFF\n",
       "csv error: CSV error: record 1 (line: 2, byte: 4): found record with 1 fields, but the previous record has 2 "
       "fields"},
      {"quoted line breaks count as lines", "a,b\n\"1\n\n\",2\n3\n",
       "csv error: CSV error: record 2 (line: 5, byte: 12): found record with 1 fields, but the previous record has 2 "
       "fields"},
      // A column name becomes an SQL identifier, which cannot hold a NUL.
      {"a NUL in a header name", std::string("\na,\"b\0c\"\n1,2\n", 13),
       "csv error: CSV parse error: record 0 (line 1, field: 1, byte: 0): NUL byte in the column name of field 1 at "
       "byte index 1"},
      {"the header is checked before the rows", std::string("a\0\n1,2\n", 7),
       "csv error: CSV parse error: record 0 (line 1, field: 0, byte: 0): NUL byte in the column name of field 0 at "
       "byte index 1"},
      {"offsets include the byte-order mark", "\xEF\xBB\xBF" "a\n1,2\n",
       "csv error: CSV error: record 1 (line: 2, byte: 5): found record with 2 fields, but the previous record has 1 "
       "fields"},
  };
  return cases;
}

TEST(CsvReader, ReportsWhereARecordWentWrong) {
  for (const ErrorCase& c : error_cases()) {
    auto records = read_records(c.input);
    // ASSERT_FALSE stops at the first input that wrongly reads successfully, so error() is never
    // taken from a success.
    ASSERT_FALSE(records) << c.name;
    EXPECT_EQ(records.error().display(), c.expected) << c.name;
  }
}

// A record may end anywhere in what one read returned: a doubled quote, a
// "\r\n" or a trailing separator split between two reads reads the same.
TEST(CsvReader, ReadsTheSameWhateverTheReadsReturn) {
  for (const DialectCase& c : dialect_cases()) {
    // Wrapping the expected records in the variant makes a case that fails on one path but
    // succeeds on the other show up as a different alternative.
    EXPECT_EQ(read_byte_by_byte(c.input), (std::variant<Records, std::string>(c.expected))) << c.name;
  }
  for (const ErrorCase& c : error_cases()) {
    EXPECT_EQ(read_byte_by_byte(c.input), (std::variant<Records, std::string>(c.expected))) << c.name;
  }
}

// Each 700,000-byte field is meant to exceed the reader's window. The third record's first field
// is quoted and holds a doubled quote and a line break, so it reads as the x's followed by a quote
// and "\n". The record after it shows reading resumes correctly after the window has grown.
TEST(CsvReader, ARecordLongerThanTheWindowGrowsIt) {
  const std::string long_field(700'000, 'x');
  const std::string input = "a,b\n1,2\n\"" + long_field + "\"\"\n\"," + long_field + "\n3,4\n";
  auto records = read_records(input);
  ASSERT_TRUE(records) << records.error().display();
  EXPECT_EQ(*records, (Records{{"a", "b"}, {"1", "2"}, {long_field + "\"\n", long_field}, {"3", "4"}}));
}

// The messages carry the system's errno text and number (2 and 21 here), so they follow that
// platform's wording. "/dev/null" exists but is refused as not a regular file. A name with an
// embedded NUL gets its own message.
TEST(CsvReader, OpenFailuresCarryTheSystemText) {
  EXPECT_EQ(CsvFile::open("/nonexistent/file.csv").error().display(),
            "csv error: No such file or directory (os error 2)");
  EXPECT_EQ(CsvFile::open("/").error().display(), "csv error: Is a directory (os error 21)");
  EXPECT_EQ(CsvFile::open(std::string_view("a\0b", 3)).error().display(),
            "csv error: file name contained an unexpected NUL byte");
  EXPECT_EQ(CsvFile::open("/dev/null").error().display(), "csv error: not a regular file");
}

}  // namespace
}  // namespace vorn::data
