#pragma once
// The JSON texts that harness methods take and give. Documents cross the
// boundary as JSON text in a Python str, never as dicts; every reading
// failure is a ValueError with the reader's "{} at line {} column {}" text,
// and nothing partial is returned.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "platform/json/value.hpp"
#include "platform/python/error.hpp"

namespace vorn::py_modules {

// One JSON value of any kind, white space around it allowed.
py::Result<json::Value> parse_json_body(std::string_view text);
// A JSON array of values ("invalid type: {}, expected a sequence" otherwise).
py::Result<std::vector<json::Value>> parse_messages_json(std::string_view text);
// A JSON array of CID texts of the dag-cbor profile, repeats kept; a text
// that is not such a CID fails with the codec's text, placed after it.
py::Result<std::vector<frame::Cid>> parse_sources_json(std::string_view text);

// Compact JSON texts, object members in key byte order.
std::string json_value_to_string(const json::Value& value);
std::string json_list_to_string(std::span<const json::Value> values);
// A CID text of the dag-cbor profile, as a method's argument: a ValueError
// with the codec's text otherwise.
py::Result<frame::Cid> parse_cid_argument(std::string_view text);

// The JSON string value holding a CID's text.
json::Value cid_to_text(const frame::Cid& cid);

}  // namespace vorn::py_modules
