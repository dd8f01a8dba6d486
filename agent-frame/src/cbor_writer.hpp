#pragma once
// The canonical DAG-CBOR writer: shortest heads, definite lengths only, floats
// always as 8 bytes and finite, links as tag 42, map entries in the order of
// their encoded bytes. The typed record writers (dag_record.hpp) are built on
// CborWriter.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/dag_int.hpp"

namespace vorn::frame {

// CBOR major types.
enum class Major : std::uint8_t { Unsigned = 0, Negative = 1, Bytes = 2, Text = 3, List = 4, Map = 5, Tag = 6, Simple = 7 };

inline constexpr std::uint64_t kLinkTag = 42;

// Appends canonical items to a byte buffer. *out must outlive the writer.
class CborWriter {
 public:
  explicit CborWriter(std::vector<std::uint8_t>& out) : out_(&out) {}

  void head(Major major, std::uint64_t argument);
  void unsigned_integer(std::uint64_t value) { head(Major::Unsigned, value); }
  void signed_integer(std::int64_t value) { integer(DagInt::from(value)); }
  void integer(DagInt value) { head(value.negative ? Major::Negative : Major::Unsigned, value.argument); }
  void text(std::string_view value);
  void bytes(std::span<const std::uint8_t> value);
  void boolean(bool value) { out_->push_back(value ? 0xF5 : 0xF4); }
  void null() { out_->push_back(0xF6); }
  // Refuses NaN and the infinities with the non-finite float message.
  std::expected<void, EncodeFault> float64(double value);
  // Tag 42 over a byte string holding a zero byte and the binary CID.
  void link(const Cid& cid);
  // Bytes already in canonical form: a record's pre-encoded key.
  void encoded(std::span<const std::uint8_t> bytes) {
    // Copied as chars, as text() copies texts: for a few bytes a plain loop,
    // where copying bytes to bytes would call memmove.
    const char* chars = reinterpret_cast<const char*>(bytes.data());
    out_->insert(out_->end(), chars, chars + bytes.size());
  }
  void list_head(std::uint64_t count) { head(Major::List, count); }
  void map_head(std::uint64_t count) { head(Major::Map, count); }

  std::vector<std::uint8_t>& buffer() { return *out_; }

 private:
  std::vector<std::uint8_t>* out_;
};

// DAG-CBOR key order: shorter keys first, keys of one length by their bytes.
// For distinct text keys it is the order of the encoded map entries.
constexpr bool dag_key_less(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Sorts map entries (or pointers to them) with `less`: by insertion up to 20
// entries, the common size of records, and by std::sort above that.
template <class T, class Less>
void sort_map_entries(std::vector<T>& items, Less less) {
  if (items.size() <= 20) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      T item = std::move(items[i]);
      std::size_t j = i;
      for (; j > 0 && less(item, items[j - 1]); --j) items[j] = std::move(items[j - 1]);
      items[j] = std::move(item);
    }
  } else {
    std::sort(items.begin(), items.end(), less);
  }
}

}  // namespace vorn::frame
