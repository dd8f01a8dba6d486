// Text arguments (JSON texts, lists of CID texts) and results of the harness
// methods.

#include "agent-harness-py/src/json_arguments.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/reader.hpp"
#include "platform/testing/embedded_python.hpp"

namespace vorn::py_modules {
namespace {

// kRecord is a dag-cbor profile CID over empty bytes, as the source lists accept; kRaw is a
// raw-bytes CID, which they refuse.
const std::string kRecord = frame::cid_text(frame::profile_cid(frame::kDagCborCodec, {}));
const std::string kRaw = frame::cid_text(frame::cid_for_raw_bytes({}));

// "success" for any value, otherwise the error's display text, so success and failure cases can
// share one expected column.
template <class T>
std::string outcome(const py::Result<T>& result) {
  return result ? "success" : result.error().display();
}

template <class T>
py::Result<T> read(std::string_view text) {
  // The same FromText reader that converts the harness methods' text arguments.
  return py::FromText<T>::parse(text);
}

TEST(JsonArguments, ReadersTakeOneValueOfTheShapeTheyNeed) {
  ASSERT_TRUE(testing::interpreter_running());
  struct Case {
    std::string text;
    std::string body;      // one JSON value
    std::string messages;  // a list of them
  };
  // Each text is read twice: as one JSON value, which takes any single value, and as a list, which
  // takes only an array; empty input and trailing text fail both, surrounding whitespace fails
  // neither.
  const Case cases[] = {
      {" [1, {\"a\":2}] ", "success", "success"},
      {"\"text\"", "success", "invalid type: string \"text\", expected a sequence at line 1 column 6"},
      {"null", "success", "invalid type: null, expected a sequence at line 1 column 4"},
      {"{}", "success", "invalid type: map, expected a sequence at line 1 column 0"},
      {"", "EOF while parsing a value at line 1 column 0", "EOF while parsing a value at line 1 column 0"},
      {"[] x", "trailing characters at line 1 column 4", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read<json::Value>(c.text)), c.body) << c.text;
    EXPECT_EQ(outcome(read<JsonList<json::Value>>(c.text)), c.messages) << c.text;
  }
  EXPECT_TRUE(read<JsonList<json::Value>>("[]").value().items.empty());
  // A list of two elements of different kinds gives two items, whatever is inside them.
  EXPECT_EQ(read<JsonList<json::Value>>(R"([{"b":1,"a":2},"m"])").value().items.size(), 2u);
}

TEST(JsonArguments, SourcesAreCidTextsOfTheRecordProfile) {
  ASSERT_TRUE(testing::interpreter_running());
  // The same CID twice is kept twice: the list reader does not remove duplicates.
  const auto twice = read<JsonList<frame::Cid>>("[\"" + kRecord + "\",\"" + kRecord + "\"]");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->items.size(), 2u);
  EXPECT_EQ(twice->items[0], twice->items[1]);

  // Each case fails with the reader's text and the position where it stopped, including CIDs that
  // parse but are not the dag-cbor CIDv1 profile.
  const std::pair<std::string, std::string> failures[] = {
      {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"[\"" + kRaw + "\"]", "CID is not the content-addressable profile: expected dag-cbor codec 0x71, got 0x55 at line 1 column 62"},
      {"[\"QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG\"]",
       "CID is not the content-addressable profile: expected CIDv1, got V0 at line 1 column 49"},
      {"[\"x\"]", "invalid CID: Input too short at line 1 column 4"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[] x", "trailing characters at line 1 column 4"},
  };
  for (const auto& [text, expected] : failures) {
    EXPECT_EQ(outcome(read<JsonList<frame::Cid>>(text)), expected) << text;
  }
}

TEST(JsonArguments, ResultsAreCompactWithMembersInKeyOrder) {
  const json::Value value = json::parse("{\"b\": \"tab\\t\\u20ac/\", \"a\": [1, -2, 0.5]}").value();
  // Members come out sorted ("a" before "b"), with no spaces; the tab is escaped, while the euro
  // sign is written as raw UTF-8 bytes and the slash unescaped.
  EXPECT_EQ(json_value_to_string(value), "{\"a\":[1,-2,0.5],\"b\":\"tab\\t\xE2\x82\xAC/\"}");
  const json::Value list[] = {json::Value(), value.as_object().find("a")->as_array()[0]};
  // A default json::Value is written as null.
  EXPECT_EQ(json_list_to_string(list), "[null,1]");
  EXPECT_EQ(json_list_to_string({}), "[]");
  // cid_to_text yields a JSON string holding the CID's text.
  EXPECT_EQ(json_value_to_string(cid_to_text(frame::profile_cid(frame::kDagCborCodec, {}))), "\"" + kRecord + "\"");
}

}  // namespace
}  // namespace vorn::py_modules
