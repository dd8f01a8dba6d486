// The `frame` submodule: the class Event and nine functions over roots and
// units. Each member converts its arguments, calls the event frame's engine
// and converts the result; every failure of the work is a ValueError with the
// failure's display text.

#include "agent-harness-py/src/frame_module.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/src/event_json.hpp"
#include "agent-frame/src/event_records.hpp"
#include "agent-frame/src/event_rules.hpp"
#include "agent-frame/src/unit_rules.hpp"
#include "agent-harness-py/src/json_arguments.hpp"
#include "platform/json/error.hpp"
#include "platform/python/binding.hpp"

namespace vorn::py_modules {
namespace {

using py::Result;
using py::ValueError;

// Copies the bytes into a string owned by the result, so the result does not depend on the span's
// storage.
py::BytesOut bytes_out(std::span<const std::uint8_t> bytes) {
  return py::BytesOut{std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

// ----- Event

struct EventClass;
using ParentEvents = std::optional<std::vector<py::Held<EventClass>>>;

// An admitted event keeps its CID, computed once when it is made: the event
// never changes, and its CID is asked for by id() and by every event that
// names it as a parent.
Result<frame::IdentifiedEvent> admitted(frame::EventNode node, const frame::ParentEventMap& parents) {
  // The node is admitted against the supplied parent events. If admission fails, the error becomes
  // a ValueError with its display text and the node is dropped.
  if (auto status = frame::admit_event(node, parents); !status) return py::raise_as<ValueError>(status.error());
  return frame::IdentifiedEvent(std::move(node));
}

// Declared ahead because EventClass::describe takes their addresses, while their definitions need
// EventClass to be complete.
Result<frame::IdentifiedEvent> event_new(std::string_view body_json, ParentEvents parent_events);

Result<py::New<EventClass>> event_from_json(std::string_view raw_json, ParentEvents parent_events);

Result<py::New<EventClass>> event_from_canonical(py::Bytes canonical, ParentEvents parent_events);

std::string event_id(const frame::IdentifiedEvent& event) { return frame::cid_text(event.id()); }

std::string event_to_json(const frame::IdentifiedEvent& event) { return frame::event_node_to_json(event.node()); }

// Writes the payload's JSON into a fresh string.
std::string event_body(const frame::IdentifiedEvent& event) {
  std::string out;
  frame::event_body_to_json(event.node().payload, out);
  return out;
}

std::uint32_t event_depth(const frame::IdentifiedEvent& event) { return event.node().payload.depth; }

// Gives the parent CIDs as text, in the order the node holds them.
std::vector<std::string> event_parents(const frame::IdentifiedEvent& event) {
  std::vector<std::string> texts;
  texts.reserve(event.node().parents.size());
  for (const frame::Cid& parent : event.node().parents) texts.push_back(frame::cid_text(parent));
  return texts;
}

// Re-encodes the node on each call; nothing is cached.
py::BytesOut event_canonical(const frame::IdentifiedEvent& event) {
  return bytes_out(frame::encode_event_node(event.node()));
}

// Binds IdentifiedEvent as the Python class Event. The constructor builds an event from a body,
// and two static methods read a whole node from JSON or canonical bytes. The six methods only read
// the stored event.
struct EventClass {
  using Native = frame::IdentifiedEvent;
  // No module of its own: the class reports the module "builtins".
  static constexpr const char* name = "builtins.Event";
  static constexpr bool borrow_checked = false;  // an Event never changes
  static void describe(py::ClassBuilder<EventClass>& c) {
    // A parent_events of None becomes an empty map in collect_parent_events.
    c.constructor<&event_new>({"body_json", {"parent_events", "None"}},
                              "Structural admission does not grant host authority or verify payload bytes.");
    c.static_method<&event_from_json>("from_json", {"raw_json", {"parent_events", "None"}});
    c.static_method<&event_from_canonical>("from_canonical", {"canonical", {"parent_events", "None"}});
    c.method<&event_id>("id");
    c.method<&event_to_json>("to_json");
    c.method<&event_body>("body");
    c.method<&event_depth>("depth");
    c.method<&event_parents>("parents");
    c.method<&event_canonical>("canonical");
  }
};

// Builds the parent map from the native events held by the Python Event objects, in the order
// given; None gives an empty map.
frame::ParentEventMap collect_parent_events(const ParentEvents& parent_events) {
  if (!parent_events) return {};
  std::vector<frame::ParentEventMap::Entry> entries;
  entries.reserve(parent_events->size());
  for (const auto& event : *parent_events) entries.push_back(frame::parent_entry(event.value()));
  return frame::ParentEventMap(std::move(entries));
}

// Every supplied parent event becomes a parent of the new event.
Result<frame::IdentifiedEvent> event_new(std::string_view body_json, ParentEvents parent_events) {
  const frame::ParentEventMap parents = collect_parent_events(parent_events);
  auto body = frame::read_event_body_text(body_json);
  if (!body) return py::raise_as<ValueError>(body.error());
  // The node starts with no parents, then gains each supplied event's id, so the events passed in
  // are exactly its parents.
  frame::EventNode node{std::move(*body), {}};
  for (const auto& entry : parents) node.parents.insert(entry.id);
  return admitted(std::move(node), parents);
}

// The node's declared parents stand; supplied events it does not name are ignored.
Result<py::New<EventClass>> event_from_json(std::string_view raw_json, ParentEvents parent_events) {
  const frame::ParentEventMap parents = collect_parent_events(parent_events);
  auto node = frame::read_event_node_text(raw_json);
  if (!node) return py::raise_as<ValueError>(node.error());
  auto event = admitted(std::move(*node), parents);
  // The error here is already a Python error from admission, so it is passed on as it is rather
  // than converted again.
  if (!event) return std::unexpected(std::move(event.error()));
  return py::New<EventClass>{std::move(*event)};
}

Result<py::New<EventClass>> event_from_canonical(py::Bytes canonical, ParentEvents parent_events) {
  const frame::ParentEventMap parents = collect_parent_events(parent_events);
  // The frame decodes and admits the bytes in one call against the supplied parents.
  auto event = frame::event_from_canonical(canonical.data, parents);
  if (!event) return py::raise_as<ValueError>(event.error());
  return py::New<EventClass>{std::move(*event)};
}

// ----- functions

Result<frame::RawUnit> admitted_unit(std::string_view unit_json) {
  auto unit = frame::raw_unit_from_json(unit_json);
  if (!unit) return py::raise_as<ValueError>(unit.error());
  return *unit;
}

// kind is matched against kRootKindWords by index, so RootKind's values must follow that word
// order. An unknown word gives the JSON unknown-variant message listing the allowed words. The
// material is kept only as its raw-bytes CID, not as bytes.
Result<std::string> root(std::string_view kind, py::Bytes material, std::uint64_t seq) {
  std::optional<frame::RootKind> matched;
  for (std::size_t i = 0; i < frame::kRootKindWords.size(); ++i) {
    if (frame::kRootKindWords[i] == kind) matched = static_cast<frame::RootKind>(i);
  }
  if (!matched) return py::fail(PyExc_ValueError, json::message::unknown_variant(kind, frame::kRootKindWords));
  return frame::root_event_to_json(frame::RootEvent{*matched, frame::cid_for_raw_bytes(material.data), seq});
}

// The root record is read from JSON text, and its CID is derived from the record, not from the
// text.
Result<std::string> root_id(std::string_view root) {
  auto record = frame::read_root_event_text(root);
  if (!record) return py::raise_as<ValueError>(record.error());
  return frame::cid_text(frame::root_cid(*record));
}

// Minting checks the op, then an empty span, then the bounds within source, and reports the first
// failure as ValueError.
Result<std::string> elide(py::Bytes source, std::uint64_t start, std::uint64_t end, frame::Cid root_id) {
  auto unit = frame::mint_elision_unit(frame::DerivationOp::elide, source.data, start, end, root_id);
  if (!unit) return py::raise_as<ValueError>(unit.error());
  return frame::unit_to_json(*unit);
}

Result<std::string> unit_id(std::string_view unit_json) {
  auto unit = admitted_unit(unit_json);
  if (!unit) return std::unexpected(std::move(unit.error()));
  return frame::cid_text(frame::unit_cid(*unit));
}

Result<py::Ref> verify_unit(std::string_view unit_json, py::Bytes source) {
  auto unit = admitted_unit(unit_json);
  if (!unit) return std::unexpected(std::move(unit.error()));
  auto verified = frame::verify_unit_against_source(*unit, source.data);
  if (!verified) return py::raise_as<ValueError>(verified.error());
  // The selection can be most of a large source: copy it once, straight into the new bytes.
  const std::string_view selected = source.view().substr(verified->start, verified->length);
  // steal takes ownership of the new reference. A null result means Python has already set an
  // error, which fail_fetched passes on.
  py::Ref bytes = py::Ref::steal(PyBytes_FromStringAndSize(selected.data(), static_cast<Py_ssize_t>(selected.size())));
  if (!bytes) return py::fail_fetched();
  return bytes;
}

// The wire form includes the unit's life.
Result<py::BytesOut> unit_canonical(std::string_view unit_json) {
  auto unit = admitted_unit(unit_json);
  if (!unit) return std::unexpected(std::move(unit.error()));
  return bytes_out(frame::encode_unit_wire(*unit));
}

// These derivation bytes leave out life, so changing life alters unit_canonical's bytes but not
// unit_id.
Result<py::BytesOut> unit_identity_canonical(std::string_view unit_json) {
  auto unit = admitted_unit(unit_json);
  if (!unit) return std::unexpected(std::move(unit.error()));
  return bytes_out(frame::encode_derivation(*unit));
}

// Bytes that are not canonical are refused with the codec's error instead of being given a CID.
Result<std::string> canonical_id(py::Bytes canonical) {
  auto cid = frame::cid_for_canonical_bytes(canonical.data);
  if (!cid) return py::raise_as<ValueError>(cid.error());
  return frame::cid_text(*cid);
}

// Decoding alone does not apply unit admission. admit_decoded_unit then refuses what the unit
// tests show it refuses: an op it does not admit, a depth the op over source material does not
// imply, and an empty span.
Result<std::string> unit_from_canonical(py::Bytes canonical) {
  auto unit = frame::decode_unit_wire(canonical.data);
  if (!unit) return py::raise_as<ValueError>(unit.error());
  auto admitted = frame::admit_decoded_unit(*unit);
  if (!admitted) return py::raise_as<ValueError>(admitted.error());
  return frame::unit_to_json(*admitted);
}

}  // namespace

// Builds the frame submodule, adds the Event class and then the nine functions, and attaches the
// submodule to top. Any failed step returns early and leaves the submodule unattached.
py::Status add_frame_module(PyObject* top) {
  auto module = py::new_submodule<ValueError>("frame");
  if (!module) return std::unexpected(std::move(module.error()));
  if (auto added = py::add_classes<EventClass>(*module); !added) return added;
  auto added = py::add_functions(
      *module,
      {
          py::function<&root>("root", {"kind", "material", "seq"},
                              "Address an operator_prompt, user_action, or harness_event by its bytes."),
          py::function<&root_id>("root_id", {"root"}, "Derive a structured root CID from a JSON root record."),
          py::function<&elide>("elide", {"source", "start", "end", "root_id"},
                               "Seal an elision over the half-open byte range [start, end)."),
          py::function<&unit_id>("unit_id", {"unit"}, "Admit a JSON unit and return its derivation CID."),
          py::function<&verify_unit>("verify_unit", {"unit", "source"},
                                     "Verify the admitted unit against source bytes and return the selected bytes."),
          py::function<&unit_canonical>("unit_canonical", {"unit"},
                                        "Encode the admitted unit's wire form, including lifecycle, for transfer."),
          py::function<&unit_identity_canonical>(
              "unit_identity_canonical", {"unit"},
              "The derivation bytes that define the unit CID, independent of lifecycle."),
          py::function<&canonical_id>(
              "canonical_id", {"canonical"},
              "Validate canonical structured bytes and derive their CID through the shared codec."),
          py::function<&unit_from_canonical>("unit_from_canonical", {"canonical"},
                                             "Decode canonical bytes, then cross the same unit admission boundary."),
      });
  if (!added) return added;
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
