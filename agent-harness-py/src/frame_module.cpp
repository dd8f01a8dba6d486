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
#include "agent-harness-py/src/boundary_errors.hpp"
#include "platform/json/error.hpp"
#include "platform/python/binding.hpp"

namespace vorn::py_modules {
namespace {

using py::Param;
using py::Result;
using py::Signature;

py::BytesOut bytes_out(std::span<const std::uint8_t> bytes) {
  return py::BytesOut{std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

// ----- Event

// An admitted event and its CID, computed once when the event is made: the
// event never changes, and its CID is asked for by id() and by every event
// that names it as a parent.
struct FrameEvent {
  frame::EventNode node;
  frame::Cid id;

  explicit FrameEvent(frame::EventNode admitted) : node(std::move(admitted)), id(frame::event_cid(node)) {}
  // For a node decoded from `canonical`, whose typed round trip gave back those
  // very bytes: their CID is the node's.
  FrameEvent(frame::EventNode decoded, std::span<const std::uint8_t> canonical)
      : node(std::move(decoded)), id(frame::profile_cid(frame::kDagCborCodec, canonical)) {}
};

struct EventClass;
using ParentEvents = std::optional<std::vector<py::Held<EventClass>>>;

Result<FrameEvent> admitted(frame::EventNode node, const frame::ParentEventMap& parents) {
  if (auto status = frame::admit_event(node, parents); !status) return std::unexpected(event_error_to_pyerr(status.error()));
  return FrameEvent(std::move(node));
}

constexpr Param event_new_params[] = {{"body_json"}, {"parent_events", "None"}};
constexpr Signature event_new_sig{"Event", "__new__", event_new_params};
Result<FrameEvent> event_new(std::string_view body_json, ParentEvents parent_events);

constexpr Param event_from_json_params[] = {{"raw_json"}, {"parent_events", "None"}};
constexpr Signature event_from_json_sig{"Event", "from_json", event_from_json_params};
Result<py::New<EventClass>> event_from_json(std::string_view raw_json, ParentEvents parent_events);

constexpr Param event_from_canonical_params[] = {{"canonical"}, {"parent_events", "None"}};
constexpr Signature event_from_canonical_sig{"Event", "from_canonical", event_from_canonical_params};
Result<py::New<EventClass>> event_from_canonical(py::Bytes canonical, ParentEvents parent_events);

constexpr Signature event_id_sig{"Event", "id", {}};
std::string event_id(const FrameEvent& event) { return frame::cid_text(event.id); }

constexpr Signature event_to_json_sig{"Event", "to_json", {}};
std::string event_to_json(const FrameEvent& event) { return frame::event_node_to_json(event.node); }

constexpr Signature event_body_sig{"Event", "body", {}};
std::string event_body(const FrameEvent& event) {
  std::string out;
  frame::event_body_to_json(event.node.payload, out);
  return out;
}

constexpr Signature event_depth_sig{"Event", "depth", {}};
std::uint32_t event_depth(const FrameEvent& event) { return event.node.payload.depth; }

constexpr Signature event_parents_sig{"Event", "parents", {}};
std::vector<std::string> event_parents(const FrameEvent& event) {
  std::vector<std::string> texts;
  texts.reserve(event.node.parents.size());
  for (const frame::Cid& parent : event.node.parents) texts.push_back(frame::cid_text(parent));
  return texts;
}

constexpr Signature event_canonical_sig{"Event", "canonical", {}};
py::BytesOut event_canonical(const FrameEvent& event) { return bytes_out(frame::encode_event_node(event.node)); }

struct EventClass {
  using Native = FrameEvent;
  // No module of its own: the class reports the module "builtins".
  static constexpr const char* name = "builtins.Event";
  static constexpr bool borrow_checked = false;  // an Event never changes
  static void describe(py::ClassBuilder<EventClass>& c) {
    c.constructor<event_new_sig, &event_new>(
        "Structural admission does not grant host authority or verify payload bytes.");
    c.static_method<event_from_json_sig, &event_from_json>("");
    c.static_method<event_from_canonical_sig, &event_from_canonical>("");
    c.method<event_id_sig, &event_id>("");
    c.method<event_to_json_sig, &event_to_json>("");
    c.method<event_body_sig, &event_body>("");
    c.method<event_depth_sig, &event_depth>("");
    c.method<event_parents_sig, &event_parents>("");
    c.method<event_canonical_sig, &event_canonical>("");
  }
};

frame::ParentEventMap collect_parent_events(const ParentEvents& parent_events) {
  frame::ParentEventMap parents;
  if (!parent_events) return parents;
  for (const auto& event : *parent_events) frame::add_parent_event(parents, event.value().id, event.value().node);
  return parents;
}

// Every supplied parent event becomes a parent of the new event.
Result<FrameEvent> event_new(std::string_view body_json, ParentEvents parent_events) {
  const frame::ParentEventMap parents = collect_parent_events(parent_events);
  auto body = frame::read_event_body_text(body_json);
  if (!body) return std::unexpected(json_error_to_pyerr(body.error()));
  frame::EventNode node{std::move(*body), {}};
  for (const auto& entry : parents) node.parents.insert(node.parents.end(), entry.first);
  return admitted(std::move(node), parents);
}

// The node's declared parents stand; supplied events it does not name are ignored.
Result<py::New<EventClass>> event_from_json(std::string_view raw_json, ParentEvents parent_events) {
  const frame::ParentEventMap parents = collect_parent_events(parent_events);
  auto node = frame::read_event_node_text(raw_json);
  if (!node) return std::unexpected(json_error_to_pyerr(node.error()));
  auto event = admitted(std::move(*node), parents);
  if (!event) return std::unexpected(std::move(event.error()));
  return py::New<EventClass>{std::move(*event)};
}

Result<py::New<EventClass>> event_from_canonical(py::Bytes canonical, ParentEvents parent_events) {
  const frame::ParentEventMap parents = collect_parent_events(parent_events);
  auto node = frame::event_from_canonical(canonical.data, parents);
  if (!node) return std::unexpected(event_error_to_pyerr(node.error()));
  return py::New<EventClass>{FrameEvent(std::move(*node), canonical.data)};
}

// ----- functions

Result<frame::RawUnit> admitted_unit(std::string_view unit_json) {
  auto unit = frame::raw_unit_from_json(unit_json);
  if (!unit) return py::fail(PyExc_ValueError, frame::raw_unit_json_error_display(unit.error()));
  return *unit;
}

constexpr Param root_params[] = {{"kind"}, {"material"}, {"seq"}};
constexpr Signature root_sig{nullptr, "root", root_params};
Result<std::string> root(std::string_view kind, py::Bytes material, std::uint64_t seq) {
  std::optional<frame::RootKind> matched;
  for (std::size_t i = 0; i < frame::kRootKindWords.size(); ++i) {
    if (frame::kRootKindWords[i] == kind) matched = static_cast<frame::RootKind>(i);
  }
  if (!matched) return py::fail(PyExc_ValueError, json::message::unknown_variant(kind, frame::kRootKindWords));
  return frame::root_event_to_json(frame::RootEvent{*matched, frame::cid_for_raw_bytes(material.data), seq});
}

constexpr Param root_id_params[] = {{"root"}};
constexpr Signature root_id_sig{nullptr, "root_id", root_id_params};
Result<std::string> root_id(std::string_view root) {
  auto record = frame::read_root_event_text(root);
  if (!record) return std::unexpected(json_error_to_pyerr(record.error()));
  return frame::cid_text(frame::root_cid(*record));
}

constexpr Param elide_params[] = {{"source"}, {"start"}, {"end"}, {"root_id"}};
constexpr Signature elide_sig{nullptr, "elide", elide_params};
Result<std::string> elide(py::Bytes source, std::uint64_t start, std::uint64_t end, std::string_view root_id) {
  auto root = frame::parse_profile_cid(root_id);
  if (!root) return std::unexpected(codec_error_to_pyerr(root.error()));
  auto unit = frame::mint_elision_unit(frame::DerivationOp::elide, source.data, start, end, *root);
  if (!unit) return py::fail(PyExc_ValueError, frame::unit_mint_error_display(unit.error()));
  return frame::unit_to_json(*unit);
}

constexpr Param unit_params[] = {{"unit"}};

constexpr Signature unit_id_sig{nullptr, "unit_id", unit_params};
Result<std::string> unit_id(std::string_view unit_json) {
  auto unit = admitted_unit(unit_json);
  if (!unit) return std::unexpected(std::move(unit.error()));
  return frame::cid_text(frame::unit_cid(*unit));
}

constexpr Param verify_unit_params[] = {{"unit"}, {"source"}};
constexpr Signature verify_unit_sig{nullptr, "verify_unit", verify_unit_params};
Result<py::Ref> verify_unit(std::string_view unit_json, py::Bytes source) {
  auto unit = admitted_unit(unit_json);
  if (!unit) return std::unexpected(std::move(unit.error()));
  auto verified = frame::verify_unit_against_source(*unit, source.data);
  if (!verified) return py::fail(PyExc_ValueError, frame::unit_verify_error_display(verified.error()));
  // The selection can be most of a large source: copy it once, straight into the new bytes.
  const std::string_view selected = source.view().substr(verified->start, verified->length);
  py::Ref bytes = py::Ref::steal(PyBytes_FromStringAndSize(selected.data(), static_cast<Py_ssize_t>(selected.size())));
  if (!bytes) return py::fail_fetched();
  return bytes;
}

constexpr Signature unit_canonical_sig{nullptr, "unit_canonical", unit_params};
Result<py::BytesOut> unit_canonical(std::string_view unit_json) {
  auto unit = admitted_unit(unit_json);
  if (!unit) return std::unexpected(std::move(unit.error()));
  return bytes_out(frame::encode_unit_wire(*unit));
}

constexpr Signature unit_identity_canonical_sig{nullptr, "unit_identity_canonical", unit_params};
Result<py::BytesOut> unit_identity_canonical(std::string_view unit_json) {
  auto unit = admitted_unit(unit_json);
  if (!unit) return std::unexpected(std::move(unit.error()));
  return bytes_out(frame::encode_derivation(*unit));
}

constexpr Param canonical_params[] = {{"canonical"}};

constexpr Signature canonical_id_sig{nullptr, "canonical_id", canonical_params};
Result<std::string> canonical_id(py::Bytes canonical) {
  auto cid = frame::cid_for_canonical_bytes(canonical.data);
  if (!cid) return std::unexpected(codec_error_to_pyerr(cid.error()));
  return frame::cid_text(*cid);
}

constexpr Signature unit_from_canonical_sig{nullptr, "unit_from_canonical", canonical_params};
Result<std::string> unit_from_canonical(py::Bytes canonical) {
  auto unit = frame::decode_unit_wire(canonical.data);
  if (!unit) return std::unexpected(codec_error_to_pyerr(unit.error()));
  auto admitted = frame::admit_decoded_unit(*unit);
  if (!admitted) return std::unexpected(unit_error_to_pyerr(admitted.error()));
  return frame::unit_to_json(*admitted);
}

}  // namespace

py::Status add_frame_module(PyObject* top) {
  auto module = py::new_module("frame");
  if (!module) return std::unexpected(std::move(module.error()));
  if (auto added = py::add_class<EventClass>(module->get()); !added) return added;
  PyMethodDef* functions[] = {
      &py::function_def<root_sig, &root>("Address an operator_prompt, user_action, or harness_event by its bytes."),
      &py::function_def<root_id_sig, &root_id>("Derive a structured root CID from a JSON root record."),
      &py::function_def<elide_sig, &elide>("Seal an elision over the half-open byte range [start, end)."),
      &py::function_def<unit_id_sig, &unit_id>("Admit a JSON unit and return its derivation CID."),
      &py::function_def<verify_unit_sig, &verify_unit>(
          "Verify the admitted unit against source bytes and return the selected bytes."),
      &py::function_def<unit_canonical_sig, &unit_canonical>(
          "Encode the admitted unit's wire form, including lifecycle, for transfer."),
      &py::function_def<unit_identity_canonical_sig, &unit_identity_canonical>(
          "The derivation bytes that define the unit CID, independent of lifecycle."),
      &py::function_def<canonical_id_sig, &canonical_id>(
          "Validate canonical structured bytes and derive their CID through the shared codec."),
      &py::function_def<unit_from_canonical_sig, &unit_from_canonical>(
          "Decode canonical bytes, then cross the same unit admission boundary."),
  };
  for (PyMethodDef* def : functions) {
    if (auto added = py::add_function(module->get(), *def); !added) return added;
  }
  return py::attach_submodule(top, std::move(*module));
}

}  // namespace vorn::py_modules
