/*
 * Implements the strict pull reader. read_item reads a head and dispatches on its major type,
 * opening a Frame on the fixed stack for each non-empty list or map; complete_value closes each
 * frame whose entries are done, counting it as a value of the frame around it. While keys ascend,
 * a map keeps only its previous key; at the first key out of order, start_noting_keys reads
 * earlier keys of the open maps back from the input so that sets can catch repeats. Steps store
 * the first fault in fault_ and return false; public calls return it.
 */
#include "agent-frame/src/cbor_cursor.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "agent-frame/src/cbor_writer.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::frame {
namespace {

// Folds the bytes in most significant first; callers pass 1, 2, 4 or 8 of them. For example 0x01
// 0x02 gives 258.
std::uint64_t read_big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether a head's argument took the shortest form.
bool minimal_head(std::uint8_t info, std::uint64_t argument) {
  // Each longer form must be needed: info 24 only for 24 and above, 25 only above 0xFF, and so on.
  // So 0x19 0x00 0xFF is not minimal, since 0x18 0xFF holds the same 255.
  switch (info) {
    case 24: return argument >= 24;
    case 25: return argument > 0xFF;
    case 26: return argument > 0xFFFF;
    case 27: return argument > 0xFFFFFFFF;
    default: return true;
  }
}

// The end of a value the cursor has already read and accepted, starting at
// `pos`: only its heads are looked at.
std::size_t end_of_accepted_value(std::span<const std::uint8_t> input, std::size_t pos) {
  // Nothing here is bounds-checked, because the reader accepted these bytes already. Of the simple
  // values it accepts, only the floats 0xFA and 0xFB carry a payload.
  const std::uint8_t byte = input[pos++];
  const std::uint8_t major = byte >> 5;
  const std::uint8_t info = byte & 0x1F;
  if (major == static_cast<std::uint8_t>(Major::Simple)) {
    return pos + (info == 26 ? 4 : info == 27 ? 8 : 0);
  }
  std::uint64_t argument = info;
  if (info >= 24) {
    const std::size_t size = std::size_t{1} << (info - 24);
    argument = read_big_endian(input.subspan(pos, size));
    pos += size;
  }
  switch (static_cast<Major>(major)) {
    case Major::Bytes:
    case Major::Text: return pos + static_cast<std::size_t>(argument);
    case Major::List:
      for (std::uint64_t i = 0; i < argument; ++i) pos = end_of_accepted_value(input, pos);
      return pos;
    case Major::Map:
      for (std::uint64_t i = 0; i < 2 * argument; ++i) pos = end_of_accepted_value(input, pos);
      return pos;
    case Major::Tag: return end_of_accepted_value(input, pos);
    default: return pos;
  }
}

// The text of a key the cursor has already read and accepted at `pos`;
// moves `pos` past it.
std::string_view accepted_key_at(std::span<const std::uint8_t> input, std::size_t& pos) {
  const std::uint8_t info = input[pos++] & 0x1F;
  std::uint64_t length = info;
  if (info >= 24) {
    const std::size_t size = std::size_t{1} << (info - 24);
    length = read_big_endian(input.subspan(pos, size));
    pos += size;
  }
  const std::string_view text = as_text(input.subspan(pos, static_cast<std::size_t>(length)));
  pos += text.size();
  return text;
}

[[noreturn]] void misuse(const char* what) { throw std::logic_error(std::string("CBOR cursor: ") + what); }

}  // namespace

CborCursor::CborCursor(std::span<const std::uint8_t> input) : input_(input) {}
CborCursor::~CborCursor() = default;

std::size_t CborCursor::reservation(std::uint64_t count, std::size_t element_size) const {
  // For example 10^9 declared elements of 16 bytes with 100 bytes left give 100; with megabytes
  // left they give 2^20 / 16 = 65536.
  constexpr std::uint64_t kReserveCapBytes = std::uint64_t{1} << 20;
  const std::uint64_t backed = std::min<std::uint64_t>(count, remaining_bytes());
  return static_cast<std::size_t>(std::min<std::uint64_t>(backed, kReserveCapBytes / element_size));
}

// Returns false so that a step can end with return fail(...); the public calls check fault_ first
// and return it again.
[[gnu::cold]] bool CborCursor::fail(DecodeFault fault) {
  fault_ = std::move(fault);
  return false;
}

[[gnu::cold]] bool CborCursor::fail_eof() { return fail(DecodeFault::of(DecodeFault::Kind::Eof)); }

bool CborCursor::read_long_argument(std::uint8_t byte, std::uint64_t& argument) {
  const std::uint8_t info = byte & 0x1F;
  // Gets the infos read_argument left: 24 only once the input has ended, so take gives Eof; infos
  // 28 to 30 fail as a mismatch naming the byte.
  if (info <= 27) {
    const std::size_t size = std::size_t{1} << (info - 24);
    const std::uint8_t* bytes = take(size);
    if (bytes == nullptr) return fail_eof();
    argument = read_big_endian({bytes, size});
    if (!minimal_head(info, argument)) tally_.rewrites_identically = false;
    return true;
  }
  if (info == 31) return fail(DecodeFault::of(DecodeFault::Kind::IndefiniteSize));
  return fail(DecodeFault::mismatch(static_cast<std::uint8_t>(byte >> 5), byte));
}

// Reads the bytes of a text, which must be valid UTF-8.
bool CborCursor::read_text(std::uint64_t length, std::string_view& text) {
  // take refuses any length above the bytes left, so the narrowing below always fits;
  // validate_utf8 runs only on failure, to name the error.
  const std::uint8_t* bytes = take(length);
  if (bytes == nullptr) return fail_eof();
  text = as_text({bytes, static_cast<std::size_t>(length)});
  if (text::is_valid_utf8(text)) [[likely]] return true;
  return fail(DecodeFault::invalid_utf8(text::validate_utf8(text).error()));
}

std::expected<CborItem, DecodeFault> CborCursor::next() {
  // One object returned on every path: the item is read in place.
  std::expected<CborItem, DecodeFault> item;
  // A stored fault is returned without reading; otherwise the failed read has just stored its
  // fault.
  if (fault_ || !read_item(*item)) item = std::unexpected(*fault_);
  return item;
}

bool CborCursor::read_item(CborItem& item) {
  // The bookkeeping precedes any byte: a list counts the element off here, while a map counted the
  // entry off when its key was read.
  if (depth_ == 0) {
    if (top_started_) misuse("the top value has been read");
    top_started_ = true;
  } else {
    Frame& frame = frames_[depth_ - 1];
    if (frame.map) {
      if (!frame.value_due) misuse("a map key is due");
    } else {
      --frame.remaining;
    }
  }
  // depth_ of 128 means every frame is in use.
  if (depth_ == kMaxDepth) return fail(DecodeFault::of(DecodeFault::Kind::DepthLimit));

  const std::uint8_t* first = take(1);
  if (first == nullptr) return fail_eof();
  const std::uint8_t byte = *first;
  item.head = byte;
  if (pos_ == 1) tally_.top_byte = byte;
  const auto major = static_cast<Major>(byte >> 5);
  if (major == Major::Simple) {
    if (!read_simple(byte, item)) return false;
    return complete_value();
  }
  std::uint64_t argument = 0;
  if (!read_argument(byte, argument)) return false;
  switch (major) {
    case Major::Unsigned:
    case Major::Negative:
      item.kind = CborItem::Kind::Int;
      item.integer = DagInt{major == Major::Negative, argument};
      break;
    case Major::Bytes: {
      const std::uint8_t* bytes = take(argument);
      if (bytes == nullptr) return fail_eof();
      item.kind = CborItem::Kind::Bytes;
      item.bytes = {bytes, static_cast<std::size_t>(argument)};
      break;
    }
    case Major::Text: {
      std::string_view text;
      if (!read_text(argument, text)) return false;
      item.kind = CborItem::Kind::Text;
      item.bytes = {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
      break;
    }
    case Major::List:
    case Major::Map:
      item.kind = major == Major::Map ? CborItem::Kind::Map : CborItem::Kind::List;
      item.count = argument;
      if (argument == 0) break;  // complete already
      // keys_base marks this map's share of keys_ should noting begin; a first key is told by its
      // position, not by last_key_data.
      frames_[depth_++] = Frame{.remaining = argument,
                                .entries_start = pos_,
                                .key_start = pos_,
                                .keys_base = keys_.size(),
                                .last_key_data = nullptr,
                                .last_key_size = 0,
                                .map = major == Major::Map,
                                .value_due = false,
                                .ascending = true,
                                .repeated = false};
      return true;
    case Major::Tag:
      if (argument != kLinkTag) {
        return fail(DecodeFault::type_mismatch("CBOR tag", static_cast<std::uint8_t>(argument)));
      }
      if (!read_link(item)) return false;
      break;
    case Major::Simple: break;  // read above
  }
  return complete_value();
}

bool CborCursor::read_simple(std::uint8_t byte, CborItem& item) {
  // Accepts false, true, null and the 4- and 8-byte floats; 0xFF is an indefinite item's break,
  // and the 2-byte float and every other simple value are unsupported.
  switch (byte) {
    case 0xF4:
    case 0xF5:
      item.kind = CborItem::Kind::Bool;
      item.boolean = byte == 0xF5;
      return true;
    case 0xF6: item.kind = CborItem::Kind::Null; return true;
    case 0xFA: {
      const std::uint8_t* bytes = take(4);
      if (bytes == nullptr) return fail_eof();
      // Widened to 64 bits; the writer would always use the 8-byte form.
      item.number = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(read_big_endian({bytes, 4}))));
      tally_.rewrites_identically = false;
      break;
    }
    case 0xFB: {
      const std::uint8_t* bytes = take(8);
      if (bytes == nullptr) return fail_eof();
      item.number = std::bit_cast<double>(read_big_endian({bytes, 8}));
      break;
    }
    case 0xFF: return fail(DecodeFault::of(DecodeFault::Kind::IndefiniteSize));
    default: return fail(DecodeFault::unsupported(byte));
  }
  // A non-finite float is still read; the tally lets canonical_verdict refuse it as the writer
  // would.
  if (!std::isfinite(item.number)) tally_.non_finite_float = true;
  item.kind = CborItem::Kind::Float;
  return true;
}

bool CborCursor::read_link(CborItem& item) {
  const std::uint8_t* first = take(1);
  if (first == nullptr) return fail_eof();
  const std::uint8_t byte = *first;
  if (static_cast<Major>(byte >> 5) != Major::Bytes) return fail(DecodeFault::unsupported(byte));
  std::uint64_t length = 0;
  if (!read_argument(byte, length)) return false;
  const std::uint8_t* bytes = take(length);
  if (bytes == nullptr) return fail_eof();
  const std::span<const std::uint8_t> content(bytes, static_cast<std::size_t>(length));
  // A link's bytes carry the identity multibase prefix (a zero byte) first.
  if (content.size() < 2 || content[0] != 0x00) return fail(DecodeFault::msg("Invalid CID"));
  item.kind = CborItem::Kind::Link;
  // link_ is reused by each link read, so callers copy the Cid before reading on.
  item.link = &link_;
  // Nearly every link is a CIDv1 whose codec, hash code and digest length
  // take one byte each, with nothing after the digest: read in place.
  if (content.size() >= 5 && content[1] == 0x01 && ((content[2] | content[3] | content[4]) & 0x80) == 0 &&
      content[4] <= kMaxDigestLen && content.size() == 5u + content[4]) {
    // For digest length n the content here is exactly 5 + n bytes; anything after the digest takes
    // the slow path below.
    link_.version = CidVersion::V1;
    link_.codec = content[2];
    link_.hash_code = content[3];
    link_.digest_len = content[4];
    if (link_.digest_len == kProfileDigestLen) {
      // Copies of a known size, without calls.
      std::memcpy(link_.digest.data(), content.data() + 5, kProfileDigestLen);
      std::memset(link_.digest.data() + kProfileDigestLen, 0, kMaxDigestLen - kProfileDigestLen);
    } else {
      std::memcpy(link_.digest.data(), content.data() + 5, link_.digest_len);
      // Zeroing the tail leaves no byte of an earlier, longer link in the reused link_.
      std::memset(link_.digest.data() + link_.digest_len, 0, kMaxDigestLen - link_.digest_len);
    }
    return true;
  }
  const auto cid = cid_from_bytes(content.subspan(1));
  if (!cid) return fail(DecodeFault::msg("Failed to deserialize CID: " + std::string(display(cid.error()))));
  // Bytes after the digest are not read, and not written again.
  if (1 + cid->size != content.size()) tally_.rewrites_identically = false;
  link_ = cid->cid;
  return true;
}

bool CborCursor::complete_value() {
  // Each pass ends one value of the innermost frame; a container ending here is a value of the
  // frame around it, so the loop climbs while frames run out of entries.
  while (depth_ > 0) {
    Frame& frame = frames_[depth_ - 1];
    if (frame.map) {
      frame.value_due = false;
      // A repeat is reported after its value is read whole, for an outer map too when the closing
      // container was that value.
      if (frame.repeated) return fail(DecodeFault::msg("Duplicate map key"));
    }
    if (frame.remaining > 0) return true;
    // The container is complete, and with it a value of the one around it.
    if (frame.map && !frame.ascending) seen_keys_.pop_back();
    if (frame.map && noting_keys_) keys_.resize(frame.keys_base);
    --depth_;
  }
  top_done_ = true;
  return true;
}

std::expected<std::string_view, DecodeFault> CborCursor::key() {
  if (fault_) return std::unexpected(*fault_);
  std::string_view key;
  if (!read_key(key)) return std::unexpected(*fault_);
  return key;
}

bool CborCursor::read_key(std::string_view& key) {
  if (depth_ == 0 || !frames_[depth_ - 1].map || frames_[depth_ - 1].value_due) misuse("no map key is due");
  Frame& frame = frames_[depth_ - 1];
  // remaining counts entries, so it drops at the key; read_item leaves a map's count alone.
  --frame.remaining;
  frame.value_due = true;
  if (depth_ == kMaxDepth) return fail(DecodeFault::of(DecodeFault::Kind::DepthLimit));
  const std::size_t key_start = pos_;
  const std::uint8_t* first = take(1);
  if (first == nullptr) return fail_eof();
  const std::uint8_t byte = *first;
  if (static_cast<Major>(byte >> 5) != Major::Text) {
    return fail(DecodeFault::mismatch(static_cast<std::uint8_t>(Major::Text), byte));
  }
  std::uint64_t length = 0;
  if (!read_argument(byte, length) || !read_text(length, key)) return false;
  // The first key starts where the entries do and has nothing to compare with; an ascending key
  // just replaces the previous one.
  const bool first_key = key_start == frame.entries_start;
  frame.key_start = key_start;
  if (frame.ascending && (first_key || dag_key_less({frame.last_key_data, frame.last_key_size}, key))) {
    frame.last_key_data = key.data();
    frame.last_key_size = key.size();
    frame.repeated = false;
    if (noting_keys_) keys_.push_back(key);
    return true;
  }
  note_key(frame, key);
  return true;
}

// A key that is not above the one before it in its map, or any key of a map
// whose keys broke their order before: a set of the map's keys finds repeats.
void CborCursor::note_key(Frame& frame, std::string_view key) {
  // At this map's first break, noting starts if no map broke before, then the map's noted keys
  // move into a new set pushed innermost last, so back() is this map's set.
  if (frame.ascending) {
    frame.ascending = false;
    tally_.rewrites_identically = false;
    if (!noting_keys_) start_noting_keys();
    seen_keys_.emplace_back(keys_.begin() + static_cast<std::ptrdiff_t>(frame.keys_base), keys_.end());
    keys_.resize(frame.keys_base);
  }
  // insert gives false for a key already present; complete_value fails on it once the value is
  // read.
  frame.repeated = !seen_keys_.back().insert(key).second;
}

// The keys read so far of the open maps are found again in the input: each
// map's earlier entries, then (but for the innermost map, whose latest key is
// the one out of order) the key whose value is being read. These stretches of
// the input do not overlap, so this reads the input at most once.
void CborCursor::start_noting_keys() {
  noting_keys_ = true;
  for (std::size_t level = 0; level < depth_; ++level) {
    Frame& frame = frames_[level];
    if (!frame.map) continue;
    frame.keys_base = keys_.size();
    // Each earlier entry is stepped over as a key, then a whole value.
    for (std::size_t pos = frame.entries_start; pos < frame.key_start;) {
      keys_.push_back(accepted_key_at(input_, pos));
      pos = end_of_accepted_value(input_, pos);
    }
    // An outer map's latest key, whose value holds the innermost map, comes before its later keys;
    // the innermost map's latest key is left to note_key.
    if (level + 1 < depth_) {
      std::size_t pos = frame.key_start;
      keys_.push_back(accepted_key_at(input_, pos));
    }
  }
}

bool CborCursor::step() {
  // A map waiting for a key reads one; otherwise one value is read and dropped.
  const Frame* innermost = depth_ > 0 ? &frames_[depth_ - 1] : nullptr;
  if (innermost != nullptr && innermost->map && !innermost->value_due) {
    std::string_view key;
    return read_key(key);
  }
  CborItem item;
  return read_item(item);
}

std::expected<void, DecodeFault> CborCursor::skip() {
  if (fault_) return std::unexpected(*fault_);
  // A container read here raises depth_, and stepping until it falls back reads its entries; a
  // scalar leaves depth_ unchanged or lower, so the loop never runs.
  const std::size_t depth = depth_;
  CborItem item;
  if (!read_item(item)) return std::unexpected(*fault_);
  while (depth_ > depth) {
    if (!step()) return std::unexpected(*fault_);
  }
  return {};
}

std::expected<void, DecodeFault> CborCursor::finish() {
  if (fault_) return std::unexpected(*fault_);
  while (!top_done_) {
    if (!step()) return std::unexpected(*fault_);
  }
  // For example F6 00 reads null whole at position 1 and fails as TrailingData.
  if (pos_ != input_.size()) {
    fail(DecodeFault::of(DecodeFault::Kind::TrailingData));
    return std::unexpected(*fault_);
  }
  return {};
}

}  // namespace vorn::frame
