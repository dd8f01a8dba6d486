#pragma once
// The strict DAG-CBOR reader as a pull reader over the bytes. It accepts what
// DAG-CBOR allows (non-minimal heads and unsorted keys included) and refuses
// everything else with the reader's fault. Every other reading is built on it:
// the scan that keeps nothing and the typed record readers, which take from
// the bytes only what their record keeps and skip the rest without building it.
//
// Values are pulled one at a time: next() reads a value's head (a scalar, a
// text or a link whole), key() the next key of the innermost map. A list or
// map is entered when its head is read; its entries follow, and it ends by
// itself after the last one. skip() reads a whole value, finish() whatever is
// left of the input, checking everything, and requires the input to end there.
//
// Nesting is bounded by a budget of 256 units: every value holds one unit
// while it is read and a list or map a second one while its entries are read,
// so the top value is at depth 0 and any value or key at depth 128 is refused
// before any of its bytes are read.
//
// While reading, the cursor also notes everything the canonical writer would
// write differently (a non-minimal head, a 4-byte float, keys out of order,
// bytes after a link's CID) and any non-finite float, which the writer
// refuses. That tally decides the canonical check without writing the value
// again; the tests hold it to the write-and-compare definition.
//
// The first fault stops the cursor: every later call returns that fault again,
// so a typed reader may stop at a fault of its own and leave it to finish() to
// find whether the bytes fail first.
//
// Memory: a fixed stack of the open containers. In canonical input the keys
// of a map ascend, so comparing each key with the one before it finds any
// repeat and nothing else is kept. Once keys anywhere break their order (the
// input is then not canonical, but a repeated key must still be found where it
// occurs), the keys of the open maps are noted, and a map whose keys are out of
// order gets a set of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/codec_error.hpp"
#include "agent-frame/src/dag_int.hpp"
#include "platform/text/keyed_hash.hpp"

namespace vorn::frame {

inline constexpr unsigned kNestingBudget = 256;

// How the typed readers built on a cursor (dag_codecs.hpp) report a value of
// the wrong type. The two families of records were specified apart and name
// such a value differently; the record a typed read starts from picks one,
// and everything it reads follows it.
enum class TypeFaults : std::uint8_t {
  described,  // Msg("invalid type: {found}, expected {what}"): the event frame's records
  by_major,   // Mismatch { expect_major: {}, byte: {} }, and TypeMismatch { name: "enum",
              // byte: {} } where a word is due: the journal's records
};

// What the canonical writer would make of the value read so far.
struct CanonicalTally {
  bool rewrites_identically = true;  // false once anything would be written differently
  bool non_finite_float = false;     // a NaN or an infinity was read: the writer refuses it
  std::uint8_t top_byte = 0;         // first byte of the top-level value
};

// One value as next() reads it.
struct CborItem {
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, Bytes, Text, List, Map, Link };
  Kind kind = Kind::Null;
  std::uint8_t head = 0;  // the value's first byte, for faults that name it
  bool boolean = false;
  DagInt integer;
  double number = 0;
  std::span<const std::uint8_t> bytes;  // Bytes, and the UTF-8 of Text: views into the input
  std::uint64_t count = 0;              // List elements, Map entries
  const Cid* link = nullptr;            // Link: held by the cursor until its next read

  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

class CborCursor {
 public:
  explicit CborCursor(std::span<const std::uint8_t> input);
  CborCursor(const CborCursor&) = delete;
  CborCursor& operator=(const CborCursor&) = delete;
  ~CborCursor();

  // The next value: the top value, the next element of the innermost list, or
  // the value of the key just read.
  std::expected<CborItem, DecodeFault> next();
  // Whether the value next() would read is null (0xF6), looking at its first
  // byte only; next() still reads it. False once the cursor has failed.
  bool next_is_null() const { return !fault_ && pos_ < input_.size() && input_[pos_] == 0xF6; }
  // The next key of the innermost map, a view into the input.
  std::expected<std::string_view, DecodeFault> key();
  // Reads the next value whole and keeps nothing of it.
  std::expected<void, DecodeFault> skip();
  // Reads whatever is left of the top value and requires the input to end
  // with it: TrailingData otherwise.
  std::expected<void, DecodeFault> finish();

  const CanonicalTally& tally() const { return tally_; }
  // Typed readers note here each value they accept that their writer would
  // write otherwise (a skipped key, a set out of order or with a repeat, a
  // field's presence its writer would not give it, a variant without content
  // as a map to null). On canonical bytes, a reader that notes all of them
  // and noted none would get the bytes back from its writer.
  void note_rewrite() { rewrite_noted_ = true; }
  bool rewrite_noted() const { return rewrite_noted_; }
  TypeFaults type_faults() const { return type_faults_; }
  void set_type_faults(TypeFaults faults) { type_faults_ = faults; }
  // Input bytes not read yet.
  std::size_t remaining_bytes() const { return input_.size() - pos_; }
  // How many elements to reserve for a list or map whose head declares
  // `count`: no more than the input left could hold (every element takes a
  // byte at least), and no more than 1 MiB of elements.
  std::size_t reservation(std::uint64_t count, std::size_t element_size) const;

 private:
  // An open list or map.
  struct Frame {
    std::uint64_t remaining;    // entries not started yet
    std::size_t entries_start;  // where the first key of a map starts
    std::size_t key_start;      // where the map's latest key starts
    std::size_t keys_base;      // where the map's keys start in keys_, once noting
    // The previous key of a map while its keys ascend (plain members keep the
    // frame stack free to set up).
    const char* last_key_data;
    std::size_t last_key_size;
    bool map;
    bool value_due;  // a map's key has been read, its value not yet
    bool ascending;  // every key so far was above the one before it
    bool repeated;   // the key just read was read before in this map
  };
  // Open containers at most: a value at depth 128 is refused.
  static constexpr std::size_t kMaxDepth = kNestingBudget / 2;

  // The internal steps report a fault by storing it in fault_ and returning
  // false, which keeps the common path free of fault values.
  bool fail(DecodeFault fault);
  bool fail_eof();
  // The next `count` bytes, or nullptr when the input ends first.
  const std::uint8_t* take(std::uint64_t count) {
    if (count > input_.size() - pos_) return nullptr;
    const std::uint8_t* bytes = input_.data() + pos_;
    pos_ += static_cast<std::size_t>(count);
    return bytes;
  }
  // Reads the argument of a head whose first byte has been consumed. Most
  // arguments are in that byte or in one more (tags, links' lengths).
  bool read_argument(std::uint8_t byte, std::uint64_t& argument) {
    const std::uint8_t info = byte & 0x1F;
    if (info < 24) {
      argument = info;
      return true;
    }
    if (info == 24 && pos_ < input_.size()) {
      argument = input_[pos_++];
      if (argument < 24) tally_.rewrites_identically = false;
      return true;
    }
    return read_long_argument(byte, argument);
  }
  bool read_long_argument(std::uint8_t byte, std::uint64_t& argument);
  bool read_text(std::uint64_t length, std::string_view& text);
  bool read_item(CborItem& item);
  bool read_simple(std::uint8_t byte, CborItem& item);
  bool read_link(CborItem& item);
  bool read_key(std::string_view& key);
  // A value (or an empty container) has been read whole: ends the containers
  // it completes and checks a repeated key.
  bool complete_value();
  void note_key(Frame& frame, std::string_view key);
  // At the first key out of order: notes the keys read so far of every open map.
  void start_noting_keys();
  // Reads one key or value, whichever the innermost container expects next.
  bool step();

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
  CanonicalTally tally_;
  std::optional<DecodeFault> fault_;
  TypeFaults type_faults_ = TypeFaults::described;
  bool rewrite_noted_ = false;
  bool top_started_ = false;
  bool top_done_ = false;
  std::size_t depth_ = 0;  // open containers
  // Left uninitialised: frames are written when they are opened.
  std::array<Frame, kMaxDepth> frames_;
  // Once a key was out of order: the keys of the open maps whose keys still
  // ascend, outermost first; and a set of the keys of each open map whose keys
  // do not, innermost last.
  bool noting_keys_ = false;
  std::vector<std::string_view> keys_;
  // Keyed: the keys come from the input, which must not choose their slots.
  std::vector<std::unordered_set<std::string_view, text::ProcessKeyedHash>> seen_keys_;
  Cid link_;
};

}  // namespace vorn::frame
