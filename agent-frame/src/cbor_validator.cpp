#include "agent-frame/src/cbor_validator.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "agent-frame/src/cbor_cursor.hpp"
#include "agent-frame/src/cbor_writer.hpp"
#include "agent-frame/src/cid.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::frame {
namespace {

// What the first byte of a head asks for.
enum class Step : std::uint8_t { refuse, integer, bytes, text, list, map, link, atom, float64 };

struct Head {
  Step step = Step::refuse;
  std::uint8_t argument_size = 0;  // bytes of the argument after the first byte: 0, 1, 2, 4 or 8
};

constexpr std::array<Head, 256> head_table = [] {
  std::array<Head, 256> table{};
  constexpr Step by_major[] = {Step::integer, Step::integer, Step::bytes, Step::text, Step::list, Step::map};
  for (unsigned byte = 0; byte < 0xC0; ++byte) {
    const unsigned info = byte & 0x1F;
    if (info > 27) continue;  // indefinite lengths and reserved values
    table[byte] = Head{by_major[byte >> 5], static_cast<std::uint8_t>(info < 24 ? 0 : 1u << (info - 24))};
  }
  table[0xD8] = Head{Step::link, 1};  // a tag in one byte; only 42 passes
  table[0xF4] = table[0xF5] = table[0xF6] = Head{Step::atom, 0};
  table[0xFB] = Head{Step::float64, 8};
  return table;
}();

// The argument of `size` bytes (1, 2, 4 or 8) after a head's first byte.
std::uint64_t read_argument(const std::uint8_t* bytes, std::size_t size) {
  switch (size) {
    case 1: return bytes[0];
    case 2: {
      std::uint16_t value;
      std::memcpy(&value, bytes, 2);
      return std::byteswap(value);
    }
    case 4: {
      std::uint32_t value;
      std::memcpy(&value, bytes, 4);
      return std::byteswap(value);
    }
    default: {
      std::uint64_t value;
      std::memcpy(&value, bytes, 8);
      return std::byteswap(value);
    }
  }
}

// Whether an argument of `size` bytes needed them: 24 and above in one byte,
// else above what half as many bytes hold.
bool shortest(std::uint64_t argument, std::size_t size) {
  return size == 1 ? argument >= 24 : (argument >> (4 * size)) != 0;
}

bool valid_text(const std::uint8_t* bytes, std::size_t size) {
  return text::is_valid_utf8({reinterpret_cast<const char*>(bytes), size});
}

// Whether a key is above the one before it in DAG-CBOR order (shorter first,
// then by bytes). Keys are short: a plain loop over bytes of one length costs
// less than a call to compare them.
bool key_above(const std::uint8_t* previous, std::size_t previous_size, const std::uint8_t* key, std::size_t size) {
  if (previous_size != size) return previous_size < size;
  for (std::size_t i = 0; i < size; ++i) {
    if (previous[i] != key[i]) return previous[i] < key[i];
  }
  return false;
}

class Validator {
 public:
  explicit Validator(std::span<const std::uint8_t> bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool run() {
    if (!value()) return false;
    while (depth_ > 0) {
      Level& level = levels_[depth_ - 1];
      if (level.remaining == 0) {
        --depth_;
        continue;
      }
      --level.remaining;
      if (level.map && !key(level)) return false;
      if (!value()) return false;
    }
    return at_ == end_;
  }

 private:
  struct Level {
    std::uint64_t remaining;  // entries not started yet
    bool map;
    const std::uint8_t* last_key;
    std::size_t last_key_size;
  };
  // The strict reader refuses values at its depth limit; inputs nesting
  // anywhere near it are left to the reader.
  static constexpr std::size_t kMaxLevels = kNestingBudget / 2 - 2;

  // A shortest head; its argument in `argument`.
  bool head(Head& head, std::uint64_t& argument) {
    if (at_ == end_) return false;
    const std::uint8_t byte = *at_++;
    head = head_table[byte];
    if (head.step == Step::refuse) return false;
    if (head.argument_size == 0) {
      argument = byte & 0x1F;
      return true;
    }
    if (static_cast<std::size_t>(end_ - at_) < head.argument_size) return false;
    argument = read_argument(at_, head.argument_size);
    at_ += head.argument_size;
    return head.step == Step::float64 || head.step == Step::link || shortest(argument, head.argument_size);
  }

  // `size` bytes of content, which must be there.
  const std::uint8_t* content(std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(end_ - at_)) return nullptr;
    const std::uint8_t* bytes = at_;
    at_ += size;
    return bytes;
  }

  bool key(Level& level) {
    std::uint64_t size = 0;
    if (at_ != end_ && *at_ >= 0x60 && *at_ < 0x78) {
      size = *at_++ & 0x1F;  // nearly every key is shorter than 24 bytes
    } else {
      Head h;
      if (!head(h, size) || h.step != Step::text) return false;
    }
    const std::uint8_t* bytes = content(size);
    if (bytes == nullptr || !valid_text(bytes, size)) return false;
    if (level.last_key != nullptr && !key_above(level.last_key, level.last_key_size, bytes, size)) return false;
    level.last_key = bytes;
    level.last_key_size = size;
    return true;
  }

  bool value() {
    Head h;
    std::uint64_t argument = 0;
    if (!head(h, argument)) return false;
    switch (h.step) {
      case Step::integer:
      case Step::atom: return true;
      case Step::bytes: return content(argument) != nullptr;
      case Step::text: {
        const std::uint8_t* bytes = content(argument);
        return bytes != nullptr && valid_text(bytes, argument);
      }
      case Step::list:
      case Step::map:
        if (argument == 0) return true;
        if (depth_ == kMaxLevels) return false;
        levels_[depth_++] = Level{argument, h.step == Step::map, nullptr, 0};
        return true;
      case Step::float64: {
        // Finite: an exponent short of all ones.
        return ((argument >> 52) & 0x7FF) != 0x7FF;
      }
      case Step::link: return argument == kLinkTag && link();
      case Step::refuse: return false;
    }
    return false;
  }

  // The bytes of a link: a zero byte, then a CID with nothing after its digest.
  bool link() {
    Head h;
    std::uint64_t size = 0;
    if (!head(h, size) || h.step != Step::bytes || size < 2) return false;
    const std::uint8_t* bytes = content(size);
    if (bytes == nullptr || bytes[0] != 0x00) return false;
    // Mostly a CIDv1 whose codec, hash code and digest length take one byte
    // each; the general reader decides the rest.
    if (size >= 5 && bytes[1] == 0x01 && ((bytes[2] | bytes[3] | bytes[4]) & 0x80) == 0) {
      return bytes[4] <= kMaxDigestLen && size == 5u + bytes[4];
    }
    const auto cid = cid_from_bytes({bytes + 1, static_cast<std::size_t>(size - 1)});
    return cid && cid->size + 1 == size;
  }

  const std::uint8_t* at_;
  const std::uint8_t* end_;
  std::size_t depth_ = 0;
  // Left uninitialised: levels are written when they are opened.
  std::array<Level, kMaxLevels> levels_;
};

}  // namespace

bool is_plainly_canonical(std::span<const std::uint8_t> bytes) { return Validator(bytes).run(); }

}  // namespace vorn::frame
