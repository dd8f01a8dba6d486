/*
 * Turns one tool slot into compact JSON by streaming its fields through a json::Writer in a fixed
 * member order. CIDs are written as their text form, optional fields as null when unset, and enum
 * fields as words taken from tables indexed by the enum's value.
 */
#include "agent-harness-py/src/tool_slot_json.hpp"

#include "platform/json/writer.hpp"

namespace vorn::py_modules {
namespace {

void optional_cid(json::Writer& writer, const std::optional<frame::Cid>& cid) {
  // An unset CID is written as JSON null so the member is always present.
  if (cid) writer.string(frame::cid_text(*cid));
  else writer.null();
}

}  // namespace

std::string tool_slot_json(const harness::ToolSlot& slot) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("id");
  writer.string(frame::cid_text(slot.invocation));
  writer.key("reply");
  writer.string(frame::cid_text(slot.reply));
  writer.key("ordinal");
  writer.unsigned_integer(slot.ordinal);
  writer.key("call");
  writer.value(slot.call);
  writer.key("state");
  // The state's enum value indexes the word table, so the table must follow the enum's order.
  writer.string(harness::kToolSlotStateWords[static_cast<std::size_t>(slot.state)]);
  writer.key("execution");
  // A slot may have no execution result, as in a queued or host-resolved call; then the member is
  // null.
  if (slot.execution) writer.string(harness::kExecutionResultWords[static_cast<std::size_t>(*slot.execution)]);
  else writer.null();
  writer.key("returned");
  optional_cid(writer, slot.returned);
  writer.key("retained_sources");
  writer.begin_array();
  // Sources keep the slot's stored order; they are not sorted.
  for (const frame::Cid& source : slot.sources) writer.string(frame::cid_text(source));
  writer.end_array();
  writer.key("delivery");
  // The "delivery" member is filled from the slot's closing event.
  optional_cid(writer, slot.closing);
  writer.end_object();
  return out;
}

}  // namespace vorn::py_modules
