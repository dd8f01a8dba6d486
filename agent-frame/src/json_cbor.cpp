/*
 * Converts JSON values to and from DAG-CBOR. write_json walks a value recursively and emits each
 * item through a CborWriter, sorting object members into DAG-CBOR key order. The public writer
 * rolls the output vector back to its starting size when any nested write fails. read_json_value
 * pulls items from a CborCursor one at a time, recursing for list elements and map values. It
 * refuses byte strings, links and negative integers that do not fit a signed 64-bit value.
 */
#include "agent-frame/src/json_cbor.hpp"

#include <limits>

#include "agent-frame/src/cbor_writer.hpp"

namespace vorn::frame {
namespace {

// Only the float case can fail here. A failure inside a nested list element or object value is
// reported under the list-element or struct-value message, not the inner one.
std::expected<void, EncodeFault> write_json(CborWriter& writer, const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::null: writer.null(); return {};
    case json::Kind::boolean: writer.boolean(value.as_bool()); return {};
    case json::Kind::unsigned_integer: writer.unsigned_integer(value.as_unsigned()); return {};
    case json::Kind::negative_integer: writer.signed_integer(value.as_negative()); return {};
    case json::Kind::floating: return writer.float64(value.as_double());
    case json::Kind::string: writer.text(value.as_string()); return {};
    case json::Kind::array: {
      const json::Array& array = value.as_array();
      writer.list_head(array.size());
      for (const json::Value& element : array) {
        if (!write_json(writer, element)) return std::unexpected(EncodeFault::msg(kListElementFailure));
      }
      return {};
    }
    case json::Kind::object: {
      // Members come in byte order of their keys; DAG-CBOR puts shorter keys first.
      const json::Object& object = value.as_object();
      // The sort works on pointers to the members, so the object stays untouched and no keys or
      // values are copied.
      std::vector<const json::Object::Member*> order;
      order.reserve(object.size());
      for (const json::Object::Member& member : object) order.push_back(&member);
      sort_map_entries(order, [](const json::Object::Member* a, const json::Object::Member* b) {
        return dag_key_less(a->first, b->first);
      });
      writer.map_head(order.size());
      for (const json::Object::Member* member : order) {
        writer.text(member->first);
        if (!write_json(writer, member->second)) return std::unexpected(EncodeFault::msg(kStructValueFailure));
      }
      return {};
    }
  }
  return {};
}

}  // namespace

// Recording the start lets a failure deep inside a nested value cut `out` back to its prior
// length, so earlier appended bytes survive and no half-written value remains.
std::expected<void, EncodeFault> cbor_write_json_value(const json::Value& value, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  CborWriter writer(out);
  auto written = write_json(writer, value);
  if (!written) out.resize(start);
  return written;
}

std::expected<json::Value, DecodeFault> read_json_value(CborCursor& cursor) {
  auto item = cursor.next();
  if (!item) return std::unexpected(std::move(item.error()));
  switch (item->kind) {
    case CborItem::Kind::Null: return json::Value();
    case CborItem::Kind::Bool: return json::Value::boolean(item->boolean);
    case CborItem::Kind::Int: {
      // A non-negative item keeps the full unsigned 64-bit range. A CBOR negative integer is -1
      // minus its argument, so an argument of 2^63 - 1 gives -2^63, the lowest value that fits,
      // while 2^63 fails with CastOverflow.
      if (!item->integer.negative) return json::Value::unsigned_integer(item->integer.argument);
      const auto value = item->integer.to_signed();
      if (!value) return std::unexpected(DecodeFault::of(DecodeFault::Kind::CastOverflow));
      return json::Value::signed_integer(*value);
    }
    case CborItem::Kind::Float: return json::Value::floating(item->number);
    case CborItem::Kind::Text: return json::Value(item->text());
    case CborItem::Kind::Bytes:
      return std::unexpected(DecodeFault::msg("invalid type: byte array, expected any valid JSON value"));
    case CborItem::Kind::Link:
      return std::unexpected(DecodeFault::msg("invalid type: newtype struct, expected any valid JSON value"));
    case CborItem::Kind::List: {
      json::Array array;
      // The element count comes from the input bytes, so the reserve goes through the cursor's
      // reservation rather than using the count directly.
      array.reserve(cursor.reservation(item->count, sizeof(json::Value)));
      for (std::uint64_t i = 0; i < item->count; ++i) {
        auto element = read_json_value(cursor);
        if (!element) return element;
        array.push_back(std::move(*element));
      }
      return json::Value(std::move(array));
    }
    case CborItem::Kind::Map: {
      std::vector<json::Object::Member> members;
      members.reserve(cursor.reservation(item->count, sizeof(json::Object::Member)));
      for (std::uint64_t i = 0; i < item->count; ++i) {
        // Each key is copied into an owned std::string for the member, so the built object does
        // not depend on the cursor's bytes.
        const auto key = cursor.key();
        if (!key) return std::unexpected(key.error());
        auto value = read_json_value(cursor);
        if (!value) return value;
        members.emplace_back(std::string(*key), std::move(*value));
      }
      return json::Value(json::Object::from_members(std::move(members)));
    }
  }
  return json::Value();
}

}  // namespace vorn::frame
