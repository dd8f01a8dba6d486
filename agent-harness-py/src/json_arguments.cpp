#include "agent-harness-py/src/json_arguments.hpp"

#include "agent-frame/src/codec_error.hpp"
#include "platform/json/record.hpp"
#include "platform/json/writer.hpp"
#include "platform/python/exception.hpp"

namespace vorn::py_modules {
namespace {

// A CID text of the dag-cbor profile; a failure is placed after the text.
std::expected<frame::Cid, json::Error> read_profile_cid(json::Reader& reader) {
  auto text = json::read_string_value(reader);
  if (!text) return std::unexpected(std::move(text.error()));
  auto cid = frame::parse_profile_cid(*text);
  if (!cid) return std::unexpected(reader.error_here(frame::display(cid.error())));
  return *cid;
}

template <class T>
py::Result<T> or_value_error(std::expected<T, json::Error> read) {
  if (!read) return std::unexpected(py::raise_as<py::ValueError>(read.error()).error());
  return std::move(*read);
}

}  // namespace

py::Result<json::Value> parse_json_body(std::string_view text) { return or_value_error(json::parse(text)); }

py::Result<std::vector<json::Value>> parse_messages_json(std::string_view text) {
  return or_value_error(json::read_text_as<json::Codec<std::vector<json::Value>>>(text));
}

py::Result<std::vector<frame::Cid>> parse_sources_json(std::string_view text) {
  json::Reader reader(text);
  std::vector<frame::Cid> sources;
  auto status = json::read_sequence(reader, [&](json::Reader& element) -> std::expected<void, json::Error> {
    auto cid = read_profile_cid(element);
    if (!cid) return std::unexpected(std::move(cid.error()));
    sources.push_back(*cid);
    return {};
  });
  if (status) status = reader.finish();
  if (!status) return std::unexpected(py::raise_as<py::ValueError>(reader.locate(std::move(status.error()))).error());
  return sources;
}

std::string json_value_to_string(const json::Value& value) { return json::json_value_to_text(value); }

std::string json_list_to_string(std::span<const json::Value> values) { return json::value_array_to_json_text(values); }

py::Result<frame::Cid> parse_cid_argument(std::string_view text) {
  auto cid = frame::parse_profile_cid(text);
  if (!cid) return py::raise_as<py::ValueError>(cid.error());
  return *cid;
}

json::Value cid_to_text(const frame::Cid& cid) { return json::Value(frame::cid_text(cid)); }

}  // namespace vorn::py_modules
