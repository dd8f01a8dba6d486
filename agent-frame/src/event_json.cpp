/*
 * Reads and writes the JSON forms of the event records: a CID set as an array of CID texts, an
 * EventKind as a bare word or a one-key object, and whole records through their record specs.
 * EventKindCodec first reads the variant's tag. For the two variants that carry data it then reads
 * a one-field record into a local content struct and copies that field into EventKind. Writing
 * does the reverse, building the content struct from EventKind's fields. The record functions hand
 * bodies, nodes, units and roots to the JSON record reader and writer.
 */
#include "agent-frame/src/event_json.hpp"

namespace vorn::frame {
namespace {

// The contents of the two variants of EventKind that carry data.
struct VerdictContent {
  VerdictKind verdict = VerdictKind::answer;
};
struct ElisionContent {
  Cid unit;
};

constexpr json::Field<VerdictContent> verdict_content_fields[] = {
    json::field<&VerdictContent::verdict, json::WordCodec<VerdictKind, kVerdictKindEnum>>("verdict"),
};
constexpr json::RecordSpec<VerdictContent> verdict_content_record{
    .name = "EventKind::Verdict", .fields = verdict_content_fields, .kind = "struct variant"};

constexpr json::Field<ElisionContent> elision_content_fields[] = {
    json::field<&ElisionContent::unit, CidJsonCodec<CidProfile::dag_cbor>>("unit"),
};
constexpr json::RecordSpec<ElisionContent> elision_content_record{
    .name = "EventKind::Elision", .fields = elision_content_fields, .kind = "struct variant"};

}  // namespace

// Each element must parse as a dag-cbor profile CID, and the first failure ends the read with that
// error. Inserting into the set puts the CIDs in CID order and drops repeats, so an array that
// names one CID twice gives a one-element set.
std::expected<CidSet, json::Error> RecordCidSetCodec::read(json::Reader& reader) {
  CidSet cids;
  auto status = json::read_sequence(reader, [&](json::Reader& element) -> std::expected<void, json::Error> {
    auto cid = CidJsonCodec<CidProfile::dag_cbor>::read(element);
    if (!cid) return std::unexpected(std::move(cid.error()));
    cids.insert(*cid);
    return {};
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return cids;
}

void RecordCidSetCodec::write(json::Writer& writer, const CidSet& cids) {
  writer.begin_array();
  // The set iterates in CID order, so equal sets always give the same text.
  for (const Cid& cid : cids) writer.string(cid_text(cid));
  writer.end_array();
}

std::expected<EventKind, json::Error> EventKindCodec::read(json::Reader& reader) {
  auto tag = json::begin_variant(reader, kEventKindEnum);
  if (!tag) return std::unexpected(std::move(tag.error()));
  EventKind kind;
  // The tag comes from the word's position in kEventKindEnum, so that table must list the words in
  // EventKind::Tag's order.
  kind.tag = static_cast<EventKind::Tag>(tag->index);
  const bool carries_data = kind.tag == EventKind::Tag::verdict || kind.tag == EventKind::Tag::elision;
  // The bare-word form, such as "retrieval".
  if (!tag->in_object) {
    // "verdict" or "elision" alone names a variant whose data is missing.
    if (carries_data) return std::unexpected(reader.error_here(json::message::invalid_type("unit variant", "struct variant")));
    return kind;
  }
  // The object form of a variant without data must hold null, as in {"retrieval": null}.
  if (!carries_data) {
    if (auto unit = json::read_null(reader); !unit) return std::unexpected(std::move(unit.error()));
  } else if (kind.tag == EventKind::Tag::verdict) {
    auto content = json::read_record(reader, verdict_content_record);
    if (!content) return std::unexpected(std::move(content.error()));
    kind.verdict = content->verdict;
  } else {
    auto content = json::read_record(reader, elision_content_record);
    if (!content) return std::unexpected(std::move(content.error()));
    kind.unit = content->unit;
  }
  // The variant's object has to be closed before the kind counts as read.
  if (auto end = json::end_variant(reader); !end) return std::unexpected(std::move(end.error()));
  return kind;
}

// The writer never emits the null object form, so {"observation": null} read and then written
// comes back as "observation".
void EventKindCodec::write(json::Writer& writer, const EventKind& kind) {
  switch (kind.tag) {
    case EventKind::Tag::verdict:
      writer.begin_object();
      writer.key("verdict");
      json::write_record(writer, VerdictContent{kind.verdict}, verdict_content_record);
      writer.end_object();
      return;
    case EventKind::Tag::elision:
      writer.begin_object();
      writer.key("elision");
      json::write_record(writer, ElisionContent{kind.unit}, elision_content_record);
      writer.end_object();
      return;
    default: writer.string(word(kind.tag)); return;
  }
}

// Writes into `out` through a writer bound to it, with no separator before the record.
void event_body_to_json(const EventBody& body, std::string& out) {
  json::Writer writer(out);
  json::write_record(writer, body, event_body_record);
}

std::expected<EventBody, json::Error> event_body_from_json(json::Reader& reader) {
  return json::read_record(reader, event_body_record);
}

std::string event_node_to_json(const EventNode& node) { return json::record_to_text(node, event_node_record); }
std::string unit_to_json(const RawUnit& unit) { return json::record_to_text(unit, raw_unit_record); }
std::string root_event_to_json(const RootEvent& root) { return json::record_to_text(root, root_event_record); }

std::expected<EventBody, json::Error> read_event_body_text(std::string_view text) {
  return json::read_record_text(text, event_body_record);
}
std::expected<EventNode, json::Error> read_event_node_text(std::string_view text) {
  return json::read_record_text(text, event_node_record);
}
std::expected<RawUnit, json::Error> read_raw_unit_text(std::string_view text) {
  return json::read_record_text(text, raw_unit_record);
}
std::expected<RootEvent, json::Error> read_root_event_text(std::string_view text) {
  return json::read_record_text(text, root_event_record);
}

// Gives the same text that RecordCidSetCodec writes for each element.
json::Value cid_to_text(const Cid& cid) { return json::Value(cid_text(cid)); }

}  // namespace vorn::frame
