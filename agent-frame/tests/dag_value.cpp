/*
 * Converts between DagValue trees and DAG-CBOR bytes, and defines equality on values. Writing goes
 * through write_value, a visitor over the variant that recurses into lists and into write_map.
 * write_map writes a map as it stands when its keys are already strictly ascending; otherwise it
 * sorts pointers to the entries and refuses repeated keys. Reading pulls one item at a time from a
 * CborCursor and recurses for each list element and map value. The span overload also requires the
 * cursor to finish and can hand back its tally, which decode_canonical_dag_cbor then judges.
 */
#include "agent-frame/tests/dag_value.hpp"

#include <bit>
#include <ranges>

#include "agent-frame/src/cbor_writer.hpp"

namespace vorn::frame {
namespace {

// Declared ahead because write_entries and write_map call it, and its list and map cases call back
// into them.
std::expected<void, EncodeFault> write_value(CborWriter& writer, const DagValue& value);

// Writes the map head and the entries of `entries` (a range of DagEntry) in its order.
std::expected<void, EncodeFault> write_entries(CborWriter& writer, std::size_t count, auto&& entries) {
  // `count` is written before the entries, so it must equal the number of entries the range
  // yields. A failing value leaves partial bytes behind; write_dag_value cuts them off.
  writer.map_head(count);
  for (const DagEntry& entry : entries) {
    writer.text(entry.key);
    // The nested fault is replaced by the fixed kStructValueFailure message, so the caller does
    // not see which entry failed.
    if (!write_value(writer, entry.value)) return std::unexpected(EncodeFault::msg(kStructValueFailure));
  }
  return {};
}

std::expected<void, EncodeFault> write_map(CborWriter& writer, const DagMap& map) {
  // Maps read from canonical bytes are already in key order: write them as they are.
  const auto out_of_order = [](const DagEntry& a, const DagEntry& b) { return !dag_key_less(a.key, b.key); };
  if (std::ranges::adjacent_find(map, out_of_order) == map.end()) return write_entries(writer, map.size(), map);
  // Sorting pointers orders the entries without copying them or changing the const map.
  std::vector<const DagEntry*> order;
  order.reserve(map.size());
  for (const DagEntry& entry : map) order.push_back(&entry);
  // Keys are distinct text strings, so ordering by key gives the order of the
  // encoded entries.
  sort_map_entries(order, [](const DagEntry* a, const DagEntry* b) { return dag_key_less(a->key, b->key); });
  // Under a strict ordering, equal keys end up side by side after the sort, so comparing
  // neighbours finds every repeat.
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (order[i]->key == order[i - 1]->key) return std::unexpected(EncodeFault::msg("Duplicate map key"));
  }
  // The view turns pointers back into references, so write_entries serves both the sorted and the
  // unsorted path.
  return write_entries(writer, map.size(),
                       order | std::views::transform([](const DagEntry* entry) -> const DagEntry& { return *entry; }));
}

std::expected<void, EncodeFault> write_value(CborWriter& writer, const DagValue& value) {
  // Of the scalar cases, only float64 reports its own result; the others always succeed.
  struct Visitor {
    CborWriter& writer;
    std::expected<void, EncodeFault> operator()(std::nullptr_t) const { writer.null(); return {}; }
    std::expected<void, EncodeFault> operator()(bool v) const { writer.boolean(v); return {}; }
    std::expected<void, EncodeFault> operator()(const DagInt& v) const { writer.integer(v); return {}; }
    std::expected<void, EncodeFault> operator()(double v) const { return writer.float64(v); }
    std::expected<void, EncodeFault> operator()(const std::string& v) const { writer.text(v); return {}; }
    std::expected<void, EncodeFault> operator()(const DagBytes& v) const { writer.bytes(v); return {}; }
    std::expected<void, EncodeFault> operator()(const Cid& v) const { writer.link(v); return {}; }
    std::expected<void, EncodeFault> operator()(const DagList& list) const {
      // The head carries the element count, then each element is written recursively; a failing
      // element's fault becomes kListElementFailure.
      writer.list_head(list.size());
      for (const DagValue& element : list) {
        if (!write_value(writer, element)) return std::unexpected(EncodeFault::msg(kListElementFailure));
      }
      return {};
    }
    std::expected<void, EncodeFault> operator()(const DagMap& map) const { return write_map(writer, map); }
  };
  return std::visit(Visitor{writer}, value.value);
}

}  // namespace

// Doubles are handled first because the variant's own == would use double ==, under which NaN
// never equals itself and 0.0 equals -0.0. A double never equals a non-double.
bool operator==(const DagValue& a, const DagValue& b) {
  const double* fa = a.get_if<double>();
  const double* fb = b.get_if<double>();
  if (fa != nullptr || fb != nullptr) {
    return fa != nullptr && fb != nullptr && std::bit_cast<std::uint64_t>(*fa) == std::bit_cast<std::uint64_t>(*fb);
  }
  // Lists and maps compare element by element through this same operator, so doubles nested at any
  // depth also compare by bits.
  return a.value == b.value;
}

std::expected<DagValue, DecodeFault> read_dag_value(CborCursor& cursor) {
  auto item = cursor.next();
  // Cursor faults are passed on unchanged.
  if (!item) return std::unexpected(std::move(item.error()));
  switch (item->kind) {
    case CborItem::Kind::Null: return DagValue(nullptr);
    case CborItem::Kind::Bool: return DagValue(item->boolean);
    case CborItem::Kind::Int: return DagValue(item->integer);
    case CborItem::Kind::Float: return DagValue(item->number);
    case CborItem::Kind::Bytes: return DagValue(DagBytes(item->bytes.begin(), item->bytes.end()));
    case CborItem::Kind::Text: return DagValue(std::string(item->text()));
    case CborItem::Kind::Link: return DagValue(*item->link);
    case CborItem::Kind::List: {
      DagList list;
      // The capacity comes from the cursor, not straight from the declared count. A huge count
      // therefore cannot force a huge allocation up front, and the loop stops at the first element
      // that fails to read.
      list.reserve(cursor.reservation(item->count, sizeof(DagValue)));
      for (std::uint64_t i = 0; i < item->count; ++i) {
        auto element = read_dag_value(cursor);
        if (!element) return element;
        list.push_back(std::move(*element));
      }
      return DagValue(std::move(list));
    }
    case CborItem::Kind::Map: {
      DagMap map;
      map.reserve(cursor.reservation(item->count, sizeof(DagEntry)));
      for (std::uint64_t i = 0; i < item->count; ++i) {
        // Each entry's key is read as text before its value; entries are stored in the order they
        // were read.
        const auto key = cursor.key();
        if (!key) return std::unexpected(key.error());
        auto value = read_dag_value(cursor);
        if (!value) return value;
        map.push_back(DagEntry{std::string(*key), std::move(*value)});
      }
      return DagValue(std::move(map));
    }
  }
  // Reached only for a kind value that none of the cases above names.
  return DagValue(nullptr);
}

std::expected<DagValue, DecodeFault> read_dag_value(std::span<const std::uint8_t> input, CanonicalTally* tally) {
  CborCursor cursor(input);
  auto value = read_dag_value(cursor);
  if (!value) return value;
  // finish refuses bytes left after the value; the tally is copied out only once that check
  // passes.
  if (auto end = cursor.finish(); !end) return std::unexpected(std::move(end.error()));
  if (tally != nullptr) *tally = cursor.tally();
  return value;
}

std::expected<DagValue, CodecError> decode_canonical_dag_cbor(std::span<const std::uint8_t> bytes) {
  CanonicalTally tally;
  auto value = read_dag_value(bytes, &tally);
  if (!value) return std::unexpected(CodecError::decode(std::move(value.error())));
  // The verdict's fault is already a CodecError and is returned as is; read faults are wrapped as
  // decode errors.
  if (auto verdict = canonical_verdict(tally); !verdict) return std::unexpected(std::move(verdict.error()));
  return std::move(*value);
}

std::expected<void, EncodeFault> write_dag_value(std::vector<std::uint8_t>& out, const DagValue& value) {
  // Recording the starting size lets a failure remove only what this call appended and keep what
  // `out` already held.
  const std::size_t start = out.size();
  CborWriter writer(out);
  auto written = write_value(writer, value);
  if (!written) out.resize(start);
  return written;
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_dag_value(const DagValue& value) {
  std::vector<std::uint8_t> out;
  auto written = write_dag_value(out, value);
  if (!written) return std::unexpected(CodecError::encode(std::move(written.error())));
  return out;
}

}  // namespace vorn::frame
