#include "agent-frame/src/cbor_reader.hpp"

#include <string>
#include <utility>

namespace vorn::frame {

std::expected<DagValue, DecodeFault> read_dag_value(CborCursor& cursor) {
  auto item = cursor.next();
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
        const auto key = cursor.key();
        if (!key) return std::unexpected(key.error());
        auto value = read_dag_value(cursor);
        if (!value) return value;
        map.push_back(DagEntry{std::string(*key), std::move(*value)});
      }
      return DagValue(std::move(map));
    }
  }
  return DagValue(nullptr);
}

std::expected<DagValue, DecodeFault> read_dag_value(std::span<const std::uint8_t> input, CanonicalTally* tally) {
  CborCursor cursor(input);
  auto value = read_dag_value(cursor);
  if (!value) return value;
  if (auto end = cursor.finish(); !end) return std::unexpected(std::move(end.error()));
  if (tally != nullptr) *tally = cursor.tally();
  return value;
}

std::expected<CanonicalTally, DecodeFault> scan_dag_value(std::span<const std::uint8_t> input) {
  CborCursor cursor(input);
  if (auto read = cursor.finish(); !read) return std::unexpected(std::move(read.error()));
  return cursor.tally();
}

}  // namespace vorn::frame
