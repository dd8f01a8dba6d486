/*
 * Holds the steps of reading a record that need no template, plus the per-thread scratch buffer
 * that record hashing and round-trip comparison write into.
 */
#include "agent-frame/src/dag_record.hpp"

#include <new>

#include "platform/meta/thread_cache.hpp"

namespace vorn::frame::dag {

std::vector<std::uint8_t>& scratch_bytes() {
  // Room above this is given back rather than kept for the thread's lifetime.
  constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;
  auto* scratch = meta::ThreadCache<std::vector<std::uint8_t>, struct ScratchBytesTag>::get();
  // Null when the thread's key cannot be set: that fails as running out of
  // memory does.
  if (!scratch) throw std::bad_alloc();
  std::vector<std::uint8_t>& bytes = *scratch;
  // Room above 1 MiB left by an earlier record is freed by swapping in an empty vector before the
  // buffer is handed out again.
  if (bytes.capacity() > kKeptCapacity) bytes = std::vector<std::uint8_t>();
  bytes.clear();
  return bytes;
}

namespace detail {

std::expected<std::uint64_t, DecodeFault> read_record_head(CborCursor& cursor, std::string_view kind,
                                                           std::string_view name) {
  const auto item = cursor.next();
  if (!item) return std::unexpected(item.error());
  if (item->kind != CborItem::Kind::Map) {
    // The by_major style reports the expected major type 5 (a map) together with the head that was
    // found.
    if (cursor.type_faults() == TypeFaults::by_major) return std::unexpected(DecodeFault::mismatch(5, item->head));
    return std::unexpected(cbor_invalid_type(*item, std::string(kind) + " " + std::string(name)));
  }
  // The map's entry count, which read_record_into loops over key by key.
  return item->count;
}

DecodeFault unknown_key(std::string_view key, std::span<const std::string_view> keys) {
  return DecodeFault::msg(json::message::unknown_field(key, keys));
}

DecodeFault duplicate_key(std::string_view key) { return DecodeFault::msg(json::message::duplicate_field(key)); }

DecodeFault missing_key(std::uint64_t required, std::uint64_t seen, std::span<const std::string_view> keys) {
  std::size_t first = 0;
  // Finds the first field in declaration order whose bit is set in `required` and clear in `seen`:
  // required 0b101 with seen 0b001 gives index 2.
  while (first < keys.size() && (!(required & (std::uint64_t{1} << first)) || (seen & (std::uint64_t{1} << first)))) {
    ++first;
  }
  return DecodeFault::msg(json::message::missing_field(keys[first]));
}

}  // namespace detail
}  // namespace vorn::frame::dag
