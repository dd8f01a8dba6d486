#include "agent-frame/src/cbor_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <unordered_set>

#include "agent-frame/src/cbor_writer.hpp"
#include "agent-frame/src/cid.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::frame {
namespace {

// The most that is reserved up front for the entries of one list or map.
constexpr std::size_t kReserveCapBytes = std::size_t{1} << 20;

std::size_t reserve_count(std::uint64_t declared, std::size_t remaining_bytes, std::size_t element_size) {
  // Every element takes at least one byte of input.
  const std::uint64_t bound = std::min<std::uint64_t>(declared, remaining_bytes);
  return static_cast<std::size_t>(std::min<std::uint64_t>(bound, kReserveCapBytes / element_size));
}

std::uint64_t read_big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Holds one unit of the nesting budget until it goes out of scope.
class StrictReader::Unit {
 public:
  explicit Unit(StrictReader& reader) : reader_(reader) { --reader_.units_; }
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;
  ~Unit() { ++reader_.units_; }

 private:
  StrictReader& reader_;
};

struct StrictReader::Head {
  std::uint8_t byte;
  Major major;
  std::uint64_t argument;
};

DecodeFault StrictReader::depth_limit() { return DecodeFault::of(DecodeFault::Kind::DepthLimit); }

std::expected<std::span<const std::uint8_t>, DecodeFault> StrictReader::take(std::uint64_t count) {
  if (count > input_.size() - pos_) return std::unexpected(DecodeFault::of(DecodeFault::Kind::Eof));
  const auto bytes = input_.subspan(pos_, static_cast<std::size_t>(count));
  pos_ += bytes.size();
  return bytes;
}

// Reads the argument of a head whose first byte has been consumed.
std::expected<StrictReader::Head, DecodeFault> StrictReader::read_head(std::uint8_t byte) {
  const auto major = static_cast<Major>(byte >> 5);
  const std::uint8_t info = byte & 0x1F;
  if (info < 24) return Head{byte, major, info};
  if (info <= 27) {
    const auto bytes = take(std::size_t{1} << (info - 24));
    if (!bytes) return std::unexpected(bytes.error());
    return Head{byte, major, read_big_endian(*bytes)};
  }
  if (info == 31) return std::unexpected(DecodeFault::of(DecodeFault::Kind::IndefiniteSize));
  return std::unexpected(DecodeFault::mismatch(static_cast<std::uint8_t>(major), byte));
}

std::expected<DagValue, DecodeFault> StrictReader::read_value() {
  if (units_ == 0) return std::unexpected(depth_limit());
  const Unit unit(*this);

  const auto first = take(1);
  if (!first) return std::unexpected(first.error());
  const std::uint8_t byte = (*first)[0];
  if (static_cast<Major>(byte >> 5) == Major::Simple) return read_simple(byte);
  const auto head = read_head(byte);
  if (!head) return std::unexpected(head.error());

  switch (head->major) {
    case Major::Unsigned: return DagValue(DagInt{false, head->argument});
    case Major::Negative: return DagValue(DagInt{true, head->argument});
    case Major::Bytes: {
      const auto bytes = take(head->argument);
      if (!bytes) return std::unexpected(bytes.error());
      return DagValue(DagBytes(bytes->begin(), bytes->end()));
    }
    case Major::Text: {
      const auto bytes = take(head->argument);
      if (!bytes) return std::unexpected(bytes.error());
      const auto valid = text::validate_utf8(as_text(*bytes));
      if (!valid) return std::unexpected(DecodeFault::invalid_utf8(valid.error()));
      return DagValue(std::string(*valid));
    }
    case Major::List: return read_list(head->argument);
    case Major::Map: return read_map(head->argument);
    case Major::Tag:
      if (head->argument != kLinkTag) {
        return std::unexpected(DecodeFault::type_mismatch("CBOR tag", static_cast<std::uint8_t>(head->argument)));
      }
      return read_link();
    case Major::Simple: break;
  }
  return std::unexpected(DecodeFault::unsupported(byte));
}

std::expected<DagValue, DecodeFault> StrictReader::read_simple(std::uint8_t byte) {
  switch (byte) {
    case 0xF4: return DagValue(false);
    case 0xF5: return DagValue(true);
    case 0xF6: return DagValue(nullptr);
    case 0xFA: {
      const auto bytes = take(4);
      if (!bytes) return std::unexpected(bytes.error());
      const auto narrow = std::bit_cast<float>(static_cast<std::uint32_t>(read_big_endian(*bytes)));
      return DagValue(static_cast<double>(narrow));
    }
    case 0xFB: {
      const auto bytes = take(8);
      if (!bytes) return std::unexpected(bytes.error());
      return DagValue(std::bit_cast<double>(read_big_endian(*bytes)));
    }
    case 0xFF: return std::unexpected(DecodeFault::of(DecodeFault::Kind::IndefiniteSize));
    default: return std::unexpected(DecodeFault::unsupported(byte));
  }
}

std::expected<DagValue, DecodeFault> StrictReader::read_list(std::uint64_t count) {
  if (units_ == 0) return std::unexpected(depth_limit());
  const Unit unit(*this);
  DagList list;
  list.reserve(reserve_count(count, input_.size() - pos_, sizeof(DagValue)));
  for (std::uint64_t i = 0; i < count; ++i) {
    auto element = read_value();
    if (!element) return std::unexpected(std::move(element.error()));
    list.push_back(std::move(*element));
  }
  return DagValue(std::move(list));
}

std::expected<std::string_view, DecodeFault> StrictReader::read_key() {
  if (units_ == 0) return std::unexpected(depth_limit());
  const Unit unit(*this);
  const auto first = take(1);
  if (!first) return std::unexpected(first.error());
  const std::uint8_t byte = (*first)[0];
  if (static_cast<Major>(byte >> 5) != Major::Text) {
    return std::unexpected(DecodeFault::mismatch(static_cast<std::uint8_t>(Major::Text), byte));
  }
  const auto head = read_head(byte);
  if (!head) return std::unexpected(head.error());
  const auto bytes = take(head->argument);
  if (!bytes) return std::unexpected(bytes.error());
  const auto valid = text::validate_utf8(as_text(*bytes));
  if (!valid) return std::unexpected(DecodeFault::invalid_utf8(valid.error()));
  return *valid;
}

std::expected<DagValue, DecodeFault> StrictReader::read_map(std::uint64_t count) {
  if (units_ == 0) return std::unexpected(depth_limit());
  const Unit unit(*this);
  DagMap map;
  map.reserve(reserve_count(count, input_.size() - pos_, sizeof(DagEntry)));
  // Keys of canonical input arrive strictly ascending, so comparing with the
  // previous key finds any repeat; once the order breaks, a set takes over.
  std::string_view previous;
  std::unordered_set<std::string> seen;
  bool ascending = true;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto key = read_key();
    if (!key) return std::unexpected(key.error());
    bool repeated = false;
    if (ascending && (i == 0 || dag_key_less(previous, *key))) {
      previous = *key;
    } else {
      if (ascending) {
        ascending = false;
        for (const DagEntry& entry : map) seen.insert(entry.key);
      }
      repeated = !seen.insert(std::string(*key)).second;
    }
    auto value = read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    if (repeated) return std::unexpected(DecodeFault::msg("Duplicate map key"));
    map.push_back(DagEntry{std::string(*key), std::move(*value)});
  }
  return DagValue(std::move(map));
}

std::expected<DagValue, DecodeFault> StrictReader::read_link() {
  const auto first = take(1);
  if (!first) return std::unexpected(first.error());
  const std::uint8_t byte = (*first)[0];
  if (static_cast<Major>(byte >> 5) != Major::Bytes) return std::unexpected(DecodeFault::unsupported(byte));
  const auto head = read_head(byte);
  if (!head) return std::unexpected(head.error());
  const auto content = take(head->argument);
  if (!content) return std::unexpected(content.error());
  // A link's bytes carry the identity multibase prefix (a zero byte) first.
  if (content->size() < 2 || (*content)[0] != 0x00) return std::unexpected(DecodeFault::msg("Invalid CID"));
  const auto cid = cid_from_bytes(content->subspan(1));
  if (!cid) {
    return std::unexpected(DecodeFault::msg("Failed to deserialize CID: " + std::string(cid_parse_fault_text(cid.error()))));
  }
  return DagValue(cid->cid);
}

std::expected<DagValue, DecodeFault> read_dag_value(std::span<const std::uint8_t> input) {
  StrictReader reader(input);
  auto value = reader.read_value();
  if (!value) return value;
  if (!reader.at_end()) return std::unexpected(DecodeFault::of(DecodeFault::Kind::TrailingData));
  return value;
}

}  // namespace vorn::frame

