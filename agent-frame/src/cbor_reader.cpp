#include "agent-frame/src/cbor_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

// Most texts of records are ASCII: checked eight bytes at a time before the
// full UTF-8 validation is needed.
bool all_ascii(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (bytes[i] >= 0x80) return false;
  }
  return true;
}

// Whether a head's argument took the shortest form.
bool minimal_head(std::uint8_t info, std::uint64_t argument) {
  switch (info) {
    case 24: return argument >= 24;
    case 25: return argument > 0xFF;
    case 26: return argument > 0xFFFF;
    case 27: return argument > 0xFFFFFFFF;
    default: return true;
  }
}

struct Head {
  std::uint8_t byte;
  Major major;
  std::uint64_t argument;
};

// Stands for a value in a read that keeps nothing.
struct Nothing {};

// One read of one input, shared by the building read and the scan.
struct Traversal {
  explicit Traversal(std::span<const std::uint8_t> in) : input(in) {}

  std::span<const std::uint8_t> input;
  std::size_t pos = 0;
  unsigned units = kNestingBudget;
  CanonicalTally tally;
  // Keys of the maps being read, innermost last: views into the input.
  std::vector<std::string_view> keys;

  // Holds one unit of the nesting budget until it goes out of scope.
  class Unit {
   public:
    explicit Unit(Traversal& state) : state_(state) { --state_.units; }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    ~Unit() { ++state_.units; }

   private:
    Traversal& state_;
  };

  static DecodeFault fault(DecodeFault::Kind kind) { return DecodeFault::of(kind); }

  std::expected<std::span<const std::uint8_t>, DecodeFault> take(std::uint64_t count) {
    if (count > input.size() - pos) return std::unexpected(fault(DecodeFault::Kind::Eof));
    const auto bytes = input.subspan(pos, static_cast<std::size_t>(count));
    pos += bytes.size();
    return bytes;
  }

  // Reads the argument of a head whose first byte has been consumed.
  std::expected<Head, DecodeFault> read_head(std::uint8_t byte) {
    const auto major = static_cast<Major>(byte >> 5);
    const std::uint8_t info = byte & 0x1F;
    if (info < 24) return Head{byte, major, info};
    if (info <= 27) {
      const auto bytes = take(std::size_t{1} << (info - 24));
      if (!bytes) return std::unexpected(bytes.error());
      const std::uint64_t argument = read_big_endian(*bytes);
      if (!minimal_head(info, argument)) tally.rewrites_identically = false;
      return Head{byte, major, argument};
    }
    if (info == 31) return std::unexpected(fault(DecodeFault::Kind::IndefiniteSize));
    return std::unexpected(DecodeFault::mismatch(static_cast<std::uint8_t>(major), byte));
  }

  // Reads the bytes of a text, which must be valid UTF-8.
  std::expected<std::string_view, DecodeFault> read_text(std::uint64_t length) {
    const auto bytes = take(length);
    if (!bytes) return std::unexpected(bytes.error());
    if (all_ascii(*bytes)) return as_text(*bytes);
    const auto valid = text::validate_utf8(as_text(*bytes));
    if (!valid) return std::unexpected(DecodeFault::invalid_utf8(valid.error()));
    return *valid;
  }

  template <bool kBuild>
  using Value = std::conditional_t<kBuild, DagValue, Nothing>;

  template <bool kBuild>
  std::expected<Value<kBuild>, DecodeFault> read_value() {
    if (units == 0) return std::unexpected(fault(DecodeFault::Kind::DepthLimit));
    const Unit unit(*this);
    const auto first = take(1);
    if (!first) return std::unexpected(first.error());
    const std::uint8_t byte = (*first)[0];
    if (pos == 1) tally.top_byte = byte;
    if (static_cast<Major>(byte >> 5) == Major::Simple) return read_simple<kBuild>(byte);
    const auto head = read_head(byte);
    if (!head) return std::unexpected(head.error());

    switch (head->major) {
      case Major::Unsigned:
      case Major::Negative:
        if constexpr (kBuild) return DagValue(DagInt{head->major == Major::Negative, head->argument});
        else return Nothing{};
      case Major::Bytes: {
        const auto bytes = take(head->argument);
        if (!bytes) return std::unexpected(bytes.error());
        if constexpr (kBuild) return DagValue(DagBytes(bytes->begin(), bytes->end()));
        else return Nothing{};
      }
      case Major::Text: {
        const auto text = read_text(head->argument);
        if (!text) return std::unexpected(text.error());
        if constexpr (kBuild) return DagValue(std::string(*text));
        else return Nothing{};
      }
      case Major::List: return read_list<kBuild>(head->argument);
      case Major::Map: return read_map<kBuild>(head->argument);
      case Major::Tag:
        if (head->argument != kLinkTag) {
          return std::unexpected(DecodeFault::type_mismatch("CBOR tag", static_cast<std::uint8_t>(head->argument)));
        }
        return read_link<kBuild>();
      case Major::Simple: break;
    }
    return std::unexpected(DecodeFault::unsupported(byte));
  }

  template <bool kBuild>
  std::expected<Value<kBuild>, DecodeFault> read_simple(std::uint8_t byte) {
    double number = 0;
    switch (byte) {
      case 0xF4:
      case 0xF5:
        if constexpr (kBuild) return DagValue(byte == 0xF5);
        else return Nothing{};
      case 0xF6:
        if constexpr (kBuild) return DagValue(nullptr);
        else return Nothing{};
      case 0xFA: {
        const auto bytes = take(4);
        if (!bytes) return std::unexpected(bytes.error());
        // Widened to 64 bits; the writer would always use the 8-byte form.
        number = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(read_big_endian(*bytes))));
        tally.rewrites_identically = false;
        break;
      }
      case 0xFB: {
        const auto bytes = take(8);
        if (!bytes) return std::unexpected(bytes.error());
        number = std::bit_cast<double>(read_big_endian(*bytes));
        break;
      }
      case 0xFF: return std::unexpected(fault(DecodeFault::Kind::IndefiniteSize));
      default: return std::unexpected(DecodeFault::unsupported(byte));
    }
    if (!std::isfinite(number)) tally.non_finite_float = true;
    if constexpr (kBuild) return DagValue(number);
    else return Nothing{};
  }

  template <bool kBuild>
  std::expected<Value<kBuild>, DecodeFault> read_list(std::uint64_t count) {
    if (units == 0) return std::unexpected(fault(DecodeFault::Kind::DepthLimit));
    const Unit unit(*this);
    [[maybe_unused]] DagList list;
    if constexpr (kBuild) list.reserve(reserve_count(count, input.size() - pos, sizeof(DagValue)));
    for (std::uint64_t i = 0; i < count; ++i) {
      auto element = read_value<kBuild>();
      if (!element) return std::unexpected(std::move(element.error()));
      if constexpr (kBuild) list.push_back(std::move(*element));
    }
    if constexpr (kBuild) return DagValue(std::move(list));
    else return Nothing{};
  }

  std::expected<std::string_view, DecodeFault> read_key() {
    if (units == 0) return std::unexpected(fault(DecodeFault::Kind::DepthLimit));
    const Unit unit(*this);
    const auto first = take(1);
    if (!first) return std::unexpected(first.error());
    const std::uint8_t byte = (*first)[0];
    if (static_cast<Major>(byte >> 5) != Major::Text) {
      return std::unexpected(DecodeFault::mismatch(static_cast<std::uint8_t>(Major::Text), byte));
    }
    const auto head = read_head(byte);
    if (!head) return std::unexpected(head.error());
    return read_text(head->argument);
  }

  template <bool kBuild>
  std::expected<Value<kBuild>, DecodeFault> read_map(std::uint64_t count) {
    if (units == 0) return std::unexpected(fault(DecodeFault::Kind::DepthLimit));
    const Unit unit(*this);
    [[maybe_unused]] DagMap map;
    if constexpr (kBuild) map.reserve(reserve_count(count, input.size() - pos, sizeof(DagEntry)));
    // Keys of canonical input arrive strictly ascending, so comparing with the
    // previous key finds any repeat; once the order breaks, a set of every key
    // of this map takes over.
    const std::size_t base = keys.size();
    std::unordered_set<std::string_view> seen;
    bool ascending = true;
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto key = read_key();
      if (!key) return std::unexpected(key.error());
      bool repeated = false;
      if (ascending && (i == 0 || dag_key_less(keys.back(), *key))) {
        keys.push_back(*key);
      } else {
        if (ascending) {
          ascending = false;
          tally.rewrites_identically = false;
          seen.insert(keys.begin() + static_cast<std::ptrdiff_t>(base), keys.end());
        }
        repeated = !seen.insert(*key).second;
      }
      auto value = read_value<kBuild>();
      if (!value) return std::unexpected(std::move(value.error()));
      if (repeated) return std::unexpected(DecodeFault::msg("Duplicate map key"));
      if constexpr (kBuild) map.push_back(DagEntry{std::string(*key), std::move(*value)});
    }
    keys.resize(base);
    if constexpr (kBuild) return DagValue(std::move(map));
    else return Nothing{};
  }

  template <bool kBuild>
  std::expected<Value<kBuild>, DecodeFault> read_link() {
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
      return std::unexpected(
          DecodeFault::msg("Failed to deserialize CID: " + std::string(cid_parse_fault_text(cid.error()))));
    }
    // Bytes after the digest are not read, and not written again.
    if (1 + cid->size != content->size()) tally.rewrites_identically = false;
    if constexpr (kBuild) return DagValue(cid->cid);
    else return Nothing{};
  }
};

}  // namespace

std::expected<DagValue, DecodeFault> read_dag_value(std::span<const std::uint8_t> input, CanonicalTally* tally) {
  Traversal state(input);
  auto value = state.read_value<true>();
  if (!value) return value;
  if (state.pos != input.size()) return std::unexpected(DecodeFault::of(DecodeFault::Kind::TrailingData));
  if (tally != nullptr) *tally = state.tally;
  return value;
}

std::expected<CanonicalTally, DecodeFault> scan_dag_value(std::span<const std::uint8_t> input) {
  Traversal state(input);
  auto value = state.read_value<false>();
  if (!value) return std::unexpected(std::move(value.error()));
  if (state.pos != input.size()) return std::unexpected(DecodeFault::of(DecodeFault::Kind::TrailingData));
  return state.tally;
}

}  // namespace vorn::frame
