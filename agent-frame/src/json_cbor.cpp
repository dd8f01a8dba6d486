#include "agent-frame/src/json_cbor.hpp"

#include <limits>

#include "agent-frame/src/cbor_writer.hpp"

namespace vorn::frame {
namespace {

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

std::expected<void, EncodeFault> cbor_write_json_value(const json::Value& value, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  CborWriter writer(out);
  auto written = write_json(writer, value);
  if (!written) out.resize(start);
  return written;
}

std::expected<json::Value, DecodeFault> json_value_from_dag(const DagValue& value) {
  struct Visitor {
    std::expected<json::Value, DecodeFault> operator()(std::nullptr_t) const { return json::Value(); }
    std::expected<json::Value, DecodeFault> operator()(bool b) const { return json::Value::boolean(b); }
    std::expected<json::Value, DecodeFault> operator()(const DagInt& n) const {
      if (!n.negative) return json::Value::unsigned_integer(n.argument);
      const auto signed_value = n.to_signed();
      if (!signed_value) return std::unexpected(DecodeFault::of(DecodeFault::Kind::CastOverflow));
      return json::Value::signed_integer(*signed_value);
    }
    std::expected<json::Value, DecodeFault> operator()(double d) const { return json::Value::floating(d); }
    std::expected<json::Value, DecodeFault> operator()(const std::string& s) const { return json::Value(s); }
    std::expected<json::Value, DecodeFault> operator()(const DagBytes&) const {
      return std::unexpected(DecodeFault::msg("invalid type: byte array, expected any valid JSON value"));
    }
    std::expected<json::Value, DecodeFault> operator()(const Cid&) const {
      return std::unexpected(DecodeFault::msg("invalid type: newtype struct, expected any valid JSON value"));
    }
    std::expected<json::Value, DecodeFault> operator()(const DagList& list) const {
      json::Array array;
      array.reserve(list.size());
      for (const DagValue& element : list) {
        auto converted = json_value_from_dag(element);
        if (!converted) return converted;
        array.push_back(std::move(*converted));
      }
      return json::Value(std::move(array));
    }
    std::expected<json::Value, DecodeFault> operator()(const DagMap& map) const {
      std::vector<json::Object::Member> members;
      members.reserve(map.size());
      for (const DagEntry& entry : map) {
        auto converted = json_value_from_dag(entry.value);
        if (!converted) return converted;
        members.emplace_back(entry.key, std::move(*converted));
      }
      return json::Value(json::Object::from_members(std::move(members)));
    }
  };
  return std::visit(Visitor{}, value.value);
}

}  // namespace vorn::frame
