#include "agent-frame/src/cbor_writer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ranges>

namespace vorn::frame {
namespace {

std::expected<void, EncodeFault> write_value(CborWriter& writer, const DagValue& value);

// Writes the map head and the entries of `entries` (a range of DagEntry) in its order.
std::expected<void, EncodeFault> write_entries(CborWriter& writer, std::size_t count, auto&& entries) {
  writer.map_head(count);
  for (const DagEntry& entry : entries) {
    writer.text(entry.key);
    if (!write_value(writer, entry.value)) return std::unexpected(EncodeFault::msg(kStructValueFailure));
  }
  return {};
}

std::expected<void, EncodeFault> write_map(CborWriter& writer, const DagMap& map) {
  // Maps read from canonical bytes are already in key order: write them as they are.
  const auto out_of_order = [](const DagEntry& a, const DagEntry& b) { return !dag_key_less(a.key, b.key); };
  if (std::ranges::adjacent_find(map, out_of_order) == map.end()) return write_entries(writer, map.size(), map);
  std::vector<const DagEntry*> order;
  order.reserve(map.size());
  for (const DagEntry& entry : map) order.push_back(&entry);
  // Keys are distinct text strings, so ordering by key gives the order of the
  // encoded entries.
  sort_map_entries(order, [](const DagEntry* a, const DagEntry* b) { return dag_key_less(a->key, b->key); });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (order[i]->key == order[i - 1]->key) return std::unexpected(EncodeFault::msg("Duplicate map key"));
  }
  return write_entries(writer, map.size(),
                       order | std::views::transform([](const DagEntry* entry) -> const DagEntry& { return *entry; }));
}

std::expected<void, EncodeFault> write_value(CborWriter& writer, const DagValue& value) {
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

void CborWriter::head(Major major, std::uint64_t argument) {
  const auto lead = static_cast<std::uint8_t>(static_cast<std::uint8_t>(major) << 5);
  // Most heads of records are one byte: keys, small counts and numbers.
  if (argument < 24) {
    out_->push_back(static_cast<std::uint8_t>(lead | argument));
    return;
  }
  std::uint8_t buffer[9];
  const std::size_t width = argument <= 0xFF ? 1 : argument <= 0xFFFF ? 2 : argument <= 0xFFFFFFFF ? 4 : 8;
  buffer[0] = static_cast<std::uint8_t>(lead | (width == 1 ? 24 : width == 2 ? 25 : width == 4 ? 26 : 27));
  for (std::size_t i = 0; i < width; ++i) buffer[1 + i] = static_cast<std::uint8_t>(argument >> (8 * (width - 1 - i)));
  out_->insert(out_->end(), buffer, buffer + 1 + width);
}

void CborWriter::text(std::string_view value) {
  head(Major::Text, value.size());
  out_->insert(out_->end(), value.begin(), value.end());
}

void CborWriter::bytes(std::span<const std::uint8_t> value) {
  head(Major::Bytes, value.size());
  out_->insert(out_->end(), value.begin(), value.end());
}

std::expected<void, EncodeFault> CborWriter::float64(double value) {
  if (!std::isfinite(value)) return std::unexpected(EncodeFault::msg(kNonFiniteFloatMessage));
  const auto bits = std::bit_cast<std::uint64_t>(value);
  std::uint8_t buffer[9] = {0xFB};
  for (std::size_t i = 0; i < 8; ++i) buffer[1 + i] = static_cast<std::uint8_t>(bits >> (8 * (7 - i)));
  out_->insert(out_->end(), buffer, buffer + 9);
  return {};
}

void CborWriter::link(const Cid& cid) {
  // Tag 42 (0xD8 0x2A), the byte string's head, then its content: the zero
  // byte that is the identity multibase prefix DAG-CBOR links carry, and the
  // binary CID. Put together here and appended at once: records hold many links.
  constexpr std::size_t kHeadRoom = 2 + 2;  // the tag, and a byte string head of at most two bytes
  static_assert(1 + kMaxCidBinarySize <= 0xFF, "a link's byte string head takes at most two bytes");
  std::uint8_t buffer[kHeadRoom + 1 + kMaxCidBinarySize];
  std::uint8_t* const content = buffer + kHeadRoom;
  content[0] = 0x00;
  const std::size_t size = 1 + write_cid_bytes(cid, content + 1);
  std::uint8_t* start = content;
  if (size >= 24) {
    *--start = static_cast<std::uint8_t>(size);
    *--start = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Major::Bytes) << 5 | 24);
  } else {
    *--start = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Major::Bytes) << 5 | size);
  }
  *--start = static_cast<std::uint8_t>(kLinkTag);
  *--start = 0xD8;
  out_->insert(out_->end(), start, content + size);
}

CborWriter MapEntries::entry(std::string_view key) {
  starts_.push_back(buffer_.size());
  CborWriter writer(buffer_);
  writer.text(key);
  return writer;
}

void MapEntries::finish_into(std::vector<std::uint8_t>& out) {
  struct Range {
    std::size_t begin, end;
  };
  std::vector<Range> ranges;
  ranges.reserve(starts_.size());
  for (std::size_t i = 0; i < starts_.size(); ++i) {
    ranges.push_back({starts_[i], i + 1 < starts_.size() ? starts_[i + 1] : buffer_.size()});
  }
  const std::uint8_t* base = buffer_.data();
  // Whole encoded entries compare byte by byte, a prefix first.
  sort_map_entries(ranges, [base](const Range& a, const Range& b) {
    return std::lexicographical_compare(base + a.begin, base + a.end, base + b.begin, base + b.end);
  });
  CborWriter(out).map_head(ranges.size());
  for (const Range& range : ranges) out.insert(out.end(), base + range.begin, base + range.end);
}

std::expected<void, EncodeFault> write_dag_value(std::vector<std::uint8_t>& out, const DagValue& value) {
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
