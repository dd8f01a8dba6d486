#pragma once
// JSON forms of the event frame's records, the forms in which events, units
// and roots cross the Python boundary; they derive from the records' tables in
// event_records.cpp. Writers are compact with the fields in declaration order;
// readers take each record as an object (keys in any order) or as an array of
// its fields in declaration order, with the record reader's fixed messages
// (platform/json/record.hpp). CID texts are parsed and held to the profile
// their field requires; a failure is a JSON error whose message is the
// CodecError's text.
//
//   EventBody  {"root","origin","kind","payload","seq","sources","depth"}
//   event node {"payload":<EventBody>,"parents":[...]}   (other keys skipped)
//   RawUnit    {"op","source","span":{"start","end"},"elided","root","depth","life"}
//   RootEvent  {"kind","content","seq"}
// "kind" is "observation", "intervention" or "retrieval" (or an object of
// that one key with the value null), {"verdict":{"verdict":word}} or
// {"elision":{"unit":cid}}; CID sets are arrays in CID order.

#include <expected>
#include <string>
#include <string_view>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_records.hpp"
#include "platform/json/error.hpp"
#include "platform/json/value.hpp"

namespace vorn::frame {

// Appends the body's JSON form; cannot fail.
void event_body_to_json(const EventBody& body, std::string& out);

std::string event_node_to_json(const EventNode& node);
std::string unit_to_json(const RawUnit& unit);
std::string root_event_to_json(const RootEvent& root);

// Read a whole text holding one record; only whitespace may follow it.
std::expected<EventBody, json::Error> read_event_body_text(std::string_view text);
std::expected<EventNode, json::Error> read_event_node_text(std::string_view text);
std::expected<RawUnit, json::Error> read_raw_unit_text(std::string_view text);
std::expected<RootEvent, json::Error> read_root_event_text(std::string_view text);

// The JSON string value holding a CID's text form.
json::Value cid_to_text(const Cid& cid);

}  // namespace vorn::frame
