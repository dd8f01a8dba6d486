/*
 * Reads the argument texts that members declare as CIDs, JSON values or JSON lists, and writes
 * values back as compact JSON. Each reader failure becomes a ValueError carrying the reader's own
 * error text, so no partial value reaches a member. CID lists use the dag-cbor link codec element
 * by element.
 */
#include "agent-harness-py/src/json_arguments.hpp"

#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/dag_codecs.hpp"
#include "platform/json/record.hpp"
#include "platform/json/writer.hpp"
#include "platform/python/exception.hpp"

namespace vorn::py_modules {
namespace {

// On success the value is moved out; a json::Error becomes a ValueError with its text.
template <class T>
py::Result<T> or_value_error(std::expected<T, json::Error> read) {
  if (!read) return py::raise_as<py::ValueError>(read.error());
  return std::move(*read);
}

// A whole text read as an array by the JSON codec C, kept as a JsonList.
template <class C>
py::Result<JsonList<typename C::value_type::value_type>> read_json_list(std::string_view text) {
  // A codec failure passes on unchanged; on success the vector moves into the JsonList.
  auto items = or_value_error(json::read_text_as<C>(text));
  if (!items) return std::unexpected(std::move(items.error()));
  return JsonList<typename C::value_type::value_type>{std::move(*items)};
}

}  // namespace

std::string json_value_to_string(const json::Value& value) { return json::json_value_to_text(value); }

std::string json_list_to_string(std::span<const json::Value> values) { return json::value_array_to_json_text(values); }

json::Value cid_to_text(const frame::Cid& cid) { return json::Value(frame::cid_text(cid)); }

}  // namespace vorn::py_modules

namespace vorn::py {

// The profile reader's error becomes the ValueError text.
Result<frame::Cid> FromText<frame::Cid>::parse(std::string_view text) {
  auto cid = frame::parse_profile_cid(text);
  if (!cid) return raise_as<ValueError>(cid.error());
  return *cid;
}

Result<json::Value> FromText<json::Value>::parse(std::string_view text) {
  return py_modules::or_value_error(json::parse(text));
}

Result<py_modules::JsonList<json::Value>> FromText<py_modules::JsonList<json::Value>>::parse(std::string_view text) {
  return py_modules::read_json_list<json::Codec<std::vector<json::Value>>>(text);
}

Result<py_modules::JsonList<frame::Cid>> FromText<py_modules::JsonList<frame::Cid>>::parse(std::string_view text) {
  // Each element is read as a dag-cbor link, and repeats are kept in order.
  return py_modules::read_json_list<frame::dag::List<frame::dag::Link<frame::CidProfile::dag_cbor>>::json_codec>(text);
}

}  // namespace vorn::py
