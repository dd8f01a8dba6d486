#pragma once
// The texts that frame and harness members take and give. CIDs cross the
// boundary as their text, documents as JSON text in a Python str, never as
// dicts. A member declares the value it needs (a frame::Cid, a json::Value,
// a JsonList) and the binding layer reads it from the str once every
// argument has passed its type check (platform/python/convert.hpp); a text
// that does not read is a ValueError with the reader's text ("invalid CID:
// ...", the codec's profile text, or the JSON reader's "{} at line {} column
// {}"), without a cause, and nothing partial is kept.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "platform/json/value.hpp"
#include "platform/python/convert.hpp"
#include "platform/python/error.hpp"

namespace vorn::py_modules {

// A JSON array whose elements are read as T: JSON values of any kind
// ("invalid type: {}, expected a sequence" for anything but an array), or CID
// texts of the dag-cbor profile (a text that is not one fails with the
// codec's text, placed after it). Repeats are kept, in order.
template <class T>
struct JsonList {
  std::vector<T> items;
};

// Compact JSON texts, object members in key byte order.
std::string json_value_to_string(const json::Value& value);
std::string json_list_to_string(std::span<const json::Value> values);

// The JSON string value holding a CID's text.
json::Value cid_to_text(const frame::Cid& cid);

}  // namespace vorn::py_modules

namespace vorn::py {

// A CID text of the dag-cbor profile.
template <>
struct FromText<frame::Cid> {
  static Result<frame::Cid> parse(std::string_view text);
};

// One JSON value of any kind, white space around it allowed.
template <>
struct FromText<json::Value> {
  static Result<json::Value> parse(std::string_view text);
};

template <>
struct FromText<py_modules::JsonList<json::Value>> {
  static Result<py_modules::JsonList<json::Value>> parse(std::string_view text);
};

template <>
struct FromText<py_modules::JsonList<frame::Cid>> {
  static Result<py_modules::JsonList<frame::Cid>> parse(std::string_view text);
};

}  // namespace vorn::py
