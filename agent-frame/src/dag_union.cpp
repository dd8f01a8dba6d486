/*
 * Holds the non-template steps of reading a union: the fault for a variant with content given as a
 * bare word, in CBOR and in JSON, and the check that a variant without content, given as a map,
 * maps to null.
 */
#include "agent-frame/src/dag_union.hpp"

namespace vorn::frame::dag::detail {
namespace {

std::string_view content_expectation(VariantContent content) {
  return content == VariantContent::record ? "struct variant" : "newtype variant";
}

}  // namespace

DecodeFault content_missing(VariantContent content) {
  return DecodeFault::msg(json::message::invalid_type(json::message::found_unit_variant, content_expectation(content)));
}

std::expected<void, DecodeFault> read_no_content(CborCursor& cursor) {
  const auto content = cursor.next();
  if (!content) return std::unexpected(content.error());
  // Anything but CBOR null fails here, so a map such as {"observation": 0} is refused.
  if (content->kind != CborItem::Kind::Null) return std::unexpected(cbor_invalid_type(*content, "unit variant"));
  return {};
}

json::Error content_missing_json(const json::Reader& reader, VariantContent content) {
  return reader.error_here(json::message::invalid_type(json::message::found_unit_variant, content_expectation(content)));
}

}  // namespace vorn::frame::dag::detail
