/*
 * Reads the scalars, heads and enumeration words of DAG-CBOR records from the pull cursor. Each
 * reader takes one item with cursor.next() and checks its kind. On a wrong kind it builds the
 * fault in the style the cursor was set to. With TypeFaults::by_major that is a Mismatch or
 * TypeMismatch naming the head byte; otherwise it is a Msg with the "invalid type" sentence from
 * describe_cbor_item. Heads return only a count, and words are matched by their position in the
 * list given.
 */
#include "agent-frame/src/dag_codecs.hpp"

#include <limits>

#include <fmt/format.h>

namespace vorn::frame {
namespace {

std::string describe_int(const DagInt& n) {
  if (!n.negative) return json::message::found_unsigned(n.argument);
  // Below that, the 128-bit sum keeps argument + 1 exact: argument 2^64 - 1 gives "integer
  // `-18446744073709551616`", where a 64-bit add would wrap to 0.
  if (const auto small = n.to_signed()) return json::message::found_signed(*small);
  // Below -2^63 the value, -1 - argument, needs more than 64 bits.
  return fmt::format("integer `-{}`", static_cast<unsigned __int128>(n.argument) + 1);
}

// The major type whose items are of `kind` (an integer's: the unsigned one).
std::uint8_t major_of(CborItem::Kind kind) {
  // Null, booleans and floats share major type 7, so a Mismatch expecting any of them names 7.
  switch (kind) {
    case CborItem::Kind::Int: return 0;
    case CborItem::Kind::Bytes: return 2;
    case CborItem::Kind::Text: return 3;
    case CborItem::Kind::List: return 4;
    case CborItem::Kind::Map: return 5;
    case CborItem::Kind::Link: return 6;
    case CborItem::Kind::Null:
    case CborItem::Kind::Bool:
    case CborItem::Kind::Float: return 7;
  }
  return 7;
}

// The fault for `found` where an item of `kind` was due, in the cursor's style.
DecodeFault wrong_type(const CborCursor& cursor, const CborItem& found, CborItem::Kind kind,
                       std::string_view expected) {
  // For example, a one-byte text head 0x61 where a u64 was due gives Mismatch { expect_major: 0,
  // byte: 97 }.
  if (cursor.type_faults() == TypeFaults::by_major) return DecodeFault::mismatch(major_of(kind), found.head);
  return cbor_invalid_type(found, expected);
}

// The next value, which must be of `kind`; otherwise the type fault naming `expected`.
std::expected<CborItem, DecodeFault> read_kind(CborCursor& cursor, CborItem::Kind kind, std::string_view expected) {
  // One object returned on every path, so that it is not copied.
  auto item = cursor.next();
  // A fault from the cursor itself (Eof, InvalidUtf8, ...) passes through untouched; only a
  // well-formed item of the wrong kind is replaced.
  if (item && item->kind != kind) item = std::unexpected(wrong_type(cursor, *item, kind, expected));
  return item;
}

// An unsigned integer. A negative one is of another major type, which only
// the by_major style tells apart from an integer that does not fit.
std::expected<std::uint64_t, DecodeFault> read_unsigned(CborCursor& cursor, std::string_view expected) {
  const auto item = read_kind(cursor, CborItem::Kind::Int, expected);
  if (!item) return std::unexpected(item.error());
  // For example, -1 read as a u64 gives CastOverflow in the default style, the same fault as a
  // value too large for u32; with by_major it gives Mismatch { expect_major: 0, ... }.
  if (item->integer.negative) {
    if (cursor.type_faults() == TypeFaults::by_major) return std::unexpected(DecodeFault::mismatch(0, item->head));
    return std::unexpected(DecodeFault::of(DecodeFault::Kind::CastOverflow));
  }
  return item->integer.argument;
}

// A value where a word is due that is neither its text nor (for a variant) a
// map of one entry.
DecodeFault not_a_word(const CborCursor& cursor, const CborItem& found, std::string_view enum_name) {
  if (cursor.type_faults() == TypeFaults::by_major) return DecodeFault::type_mismatch("enum", found.head);
  return cbor_invalid_type(found, "enum " + std::string(enum_name));
}

}  // namespace

std::string describe_cbor_item(const CborItem& item) {
  switch (item.kind) {
    case CborItem::Kind::Null: return std::string(json::message::found_null);
    case CborItem::Kind::Bool: return json::message::found_boolean(item.boolean);
    case CborItem::Kind::Int: return describe_int(item.integer);
    case CborItem::Kind::Float: return json::message::found_float(item.number);
    case CborItem::Kind::Text: return json::message::found_string(item.text());
    case CborItem::Kind::Bytes: return "byte array";
    case CborItem::Kind::List: return std::string(json::message::found_sequence);
    case CborItem::Kind::Map: return std::string(json::message::found_map);
    case CborItem::Kind::Link: return "newtype struct";
  }
  return {};
}

DecodeFault cbor_invalid_type(const CborItem& found, std::string_view expected) {
  return DecodeFault::msg(json::message::invalid_type(describe_cbor_item(found), expected));
}

std::expected<std::uint64_t, DecodeFault> read_dag_u64(CborCursor& cursor) { return read_unsigned(cursor, "u64"); }

std::expected<std::uint32_t, DecodeFault> read_dag_u32(CborCursor& cursor) {
  const auto n = read_unsigned(cursor, "u32");
  if (!n) return std::unexpected(n.error());
  // For example, 4294967296 exceeds 4294967295 and fails with CastOverflow rather than a type
  // fault.
  if (*n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(DecodeFault::of(DecodeFault::Kind::CastOverflow));
  return static_cast<std::uint32_t>(*n);
}

std::expected<std::int64_t, DecodeFault> read_dag_i64(CborCursor& cursor) {
  const auto item = read_kind(cursor, CborItem::Kind::Int, "i64");
  if (!item) return std::unexpected(item.error());
  const auto value = item->integer.to_signed();
  // An integer that to_signed cannot turn into an int64 fails as CastOverflow, not as a type
  // fault.
  if (!value) return std::unexpected(DecodeFault::of(DecodeFault::Kind::CastOverflow));
  return *value;
}

std::expected<bool, DecodeFault> read_dag_bool(CborCursor& cursor) {
  const auto item = cursor.next();
  if (!item) return std::unexpected(item.error());
  // This reader skips read_kind, so a non-boolean fails as TypeMismatch named "bool" whatever
  // style the cursor was set to.
  if (item->kind != CborItem::Kind::Bool) return std::unexpected(DecodeFault::type_mismatch("bool", item->head));
  return item->boolean;
}

std::expected<std::string, DecodeFault> read_dag_text(CborCursor& cursor) {
  const auto item = read_kind(cursor, CborItem::Kind::Text, "a string");
  if (!item) return std::unexpected(item.error());
  return std::string(item->text());
}

std::expected<std::vector<std::uint8_t>, DecodeFault> read_dag_bytes(CborCursor& cursor) {
  const auto item = read_kind(cursor, CborItem::Kind::Bytes, "byte array");
  if (!item) return std::unexpected(item.error());
  return std::vector<std::uint8_t>(item->bytes.begin(), item->bytes.end());
}

std::expected<Cid, DecodeFault> read_dag_link(CborCursor& cursor, CidProfile profile) {
  const auto item = read_kind(cursor, CborItem::Kind::Link, "a CID link");
  if (!item) return std::unexpected(item.error());
  const Cid& link = *item->link;
  // The boolean test runs first so that an accepted link builds no message. Only a rejected link
  // calls check_profile to word the reason, which reaches the caller as a Msg carrying the
  // CodecError's display text.
  if (!is_profile_cid(link, profile)) {
    // Never passes: the check words what is wrong.
    if (auto checked = check_profile(link, profile); !checked) {
      return std::unexpected(codec_error_to_decode_error(checked.error()));
    }
  }
  return link;
}

std::expected<std::uint64_t, DecodeFault> read_dag_list_head(CborCursor& cursor) {
  const auto item = read_kind(cursor, CborItem::Kind::List, "a sequence");
  if (!item) return std::unexpected(item.error());
  // Only the head is consumed; the caller must then read exactly count elements, as List and Set
  // do.
  return item->count;
}

std::expected<std::uint64_t, DecodeFault> read_dag_map_head(CborCursor& cursor) {
  const auto item = read_kind(cursor, CborItem::Kind::Map, "a map");
  if (!item) return std::unexpected(item.error());
  // The caller then reads count entries, each a key through cursor.key() followed by its value.
  return item->count;
}

std::expected<std::size_t, DecodeFault> match_dag_word(std::string_view text, std::span<const std::string_view> words) {
  // The first equal word wins, so the index is its position: with words {"on", "off"}, "off" gives
  // 1.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == text) return i;
  }
  return std::unexpected(DecodeFault::msg(json::message::unknown_variant(text, words)));
}

std::expected<std::size_t, DecodeFault> read_dag_word(CborCursor& cursor, std::span<const std::string_view> words,
                                                      std::string_view enum_name) {
  const auto item = cursor.next();
  if (!item) return std::unexpected(item.error());
  if (item->kind != CborItem::Kind::Text) return std::unexpected(not_a_word(cursor, *item, enum_name));
  return match_dag_word(item->text(), words);
}

std::expected<DagVariant, DecodeFault> read_dag_variant(CborCursor& cursor, std::span<const std::string_view> words,
                                                        std::string_view enum_name) {
  const auto item = cursor.next();
  if (!item) return std::unexpected(item.error());
  if (item->kind == CborItem::Kind::Text) {
    auto index = match_dag_word(item->text(), words);
    if (!index) return std::unexpected(std::move(index.error()));
    return DagVariant{*index, false};
  }
  // A map of zero or several entries is refused in the same way as any other non-text item.
  if (item->kind != CborItem::Kind::Map || item->count != 1) return std::unexpected(not_a_word(cursor, *item, enum_name));
  // After the single key, the cursor stands before the variant's content, which the caller must
  // read next.
  const auto word = cursor.key();
  if (!word) return std::unexpected(word.error());
  auto index = match_dag_word(*word, words);
  if (!index) return std::unexpected(std::move(index.error()));
  return DagVariant{*index, true};
}

}  // namespace vorn::frame
