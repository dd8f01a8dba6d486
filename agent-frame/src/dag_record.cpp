#include "agent-frame/src/dag_record.hpp"

#include <limits>

#include <fmt/format.h>

#include "agent-frame/src/cid.hpp"

namespace vorn::frame {
namespace {

std::string describe_int(const DagInt& n) {
  if (!n.negative) return json::message::found_unsigned(n.argument);
  if (const auto small = n.to_signed()) return json::message::found_signed(*small);
  // Below -2^63 the value, -1 - argument, needs more than 64 bits.
  return fmt::format("integer `-{}`", static_cast<unsigned __int128>(n.argument) + 1);
}

template <class Out, class Add>
std::expected<Out, DecodeFault> read_links(CborCursor& cursor, CidProfile profile, Add&& add) {
  const auto list = cursor.next();
  if (!list) return std::unexpected(list.error());
  if (list->kind != CborItem::Kind::List) return std::unexpected(cbor_invalid_type(*list, "a sequence"));
  Out out;
  for (std::uint64_t i = 0; i < list->count; ++i) {
    auto cid = read_dag_link(cursor, profile);
    if (!cid) return std::unexpected(std::move(cid.error()));
    add(out, *cid);
  }
  return out;
}

std::expected<std::size_t, DecodeFault> match_word(std::string_view text, std::span<const std::string_view> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == text) return i;
  }
  return std::unexpected(DecodeFault::msg(json::message::unknown_variant(text, words)));
}

// The next value as an integer, or the type fault naming `expected`.
std::expected<DagInt, DecodeFault> read_int(CborCursor& cursor, std::string_view expected) {
  const auto item = cursor.next();
  if (!item) return std::unexpected(item.error());
  if (item->kind != CborItem::Kind::Int) return std::unexpected(cbor_invalid_type(*item, expected));
  return item->integer;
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

std::expected<std::uint64_t, DecodeFault> read_dag_u64(CborCursor& cursor) {
  const auto n = read_int(cursor, "u64");
  if (!n) return std::unexpected(n.error());
  if (n->negative) return std::unexpected(DecodeFault::of(DecodeFault::Kind::CastOverflow));
  return n->argument;
}

std::expected<std::uint32_t, DecodeFault> read_dag_u32(CborCursor& cursor) {
  const auto n = read_int(cursor, "u32");
  if (!n) return std::unexpected(n.error());
  if (n->negative || n->argument > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(DecodeFault::of(DecodeFault::Kind::CastOverflow));
  }
  return static_cast<std::uint32_t>(n->argument);
}

std::expected<Cid, DecodeFault> read_dag_link(CborCursor& cursor, CidProfile profile) {
  const auto item = cursor.next();
  if (!item) return std::unexpected(item.error());
  if (item->kind != CborItem::Kind::Link) return std::unexpected(cbor_invalid_type(*item, "a CID link"));
  if (auto checked = check_profile(*item->link, profile); !checked) {
    return std::unexpected(codec_error_to_decode_error(checked.error()));
  }
  return *item->link;
}

std::expected<CidSet, DecodeFault> read_dag_link_set(CborCursor& cursor, CidProfile profile) {
  return read_links<CidSet>(cursor, profile, [](CidSet& out, const Cid& cid) { out.insert(cid); });
}

std::expected<std::vector<Cid>, DecodeFault> read_dag_link_list(CborCursor& cursor, CidProfile profile) {
  return read_links<std::vector<Cid>>(cursor, profile,
                                      [](std::vector<Cid>& out, const Cid& cid) { out.push_back(cid); });
}

std::expected<std::size_t, DecodeFault> read_dag_word(CborCursor& cursor, std::span<const std::string_view> words,
                                                      std::string_view enum_name) {
  const auto item = cursor.next();
  if (!item) return std::unexpected(item.error());
  if (item->kind != CborItem::Kind::Text) {
    return std::unexpected(cbor_invalid_type(*item, "enum " + std::string(enum_name)));
  }
  return match_word(item->text(), words);
}

std::expected<DagVariant, DecodeFault> read_dag_variant(CborCursor& cursor, std::span<const std::string_view> words,
                                                        std::string_view enum_name) {
  const auto item = cursor.next();
  if (!item) return std::unexpected(item.error());
  if (item->kind == CborItem::Kind::Text) {
    auto index = match_word(item->text(), words);
    if (!index) return std::unexpected(std::move(index.error()));
    return DagVariant{*index, false};
  }
  if (item->kind != CborItem::Kind::Map || item->count != 1) {
    return std::unexpected(cbor_invalid_type(*item, "enum " + std::string(enum_name)));
  }
  const auto word = cursor.key();
  if (!word) return std::unexpected(word.error());
  auto index = match_word(*word, words);
  if (!index) return std::unexpected(std::move(index.error()));
  return DagVariant{*index, true};
}

namespace detail {

std::expected<std::uint64_t, DecodeFault> dag_struct_entries(CborCursor& cursor, const DagStructSpec& spec) {
  if (spec.fields.size() > 64) {
    return std::unexpected(DecodeFault::msg("record " + std::string(spec.name) + " declares more than 64 fields"));
  }
  const auto item = cursor.next();
  if (!item) return std::unexpected(item.error());
  if (item->kind != CborItem::Kind::Map) {
    return std::unexpected(cbor_invalid_type(*item, std::string(spec.kind) + " " + std::string(spec.name)));
  }
  return item->count;
}

DecodeFault dag_unknown_field(std::string_view key, const DagStructSpec& spec) {
  return DecodeFault::msg(json::message::unknown_field(key, spec.fields));
}

}  // namespace detail
}  // namespace vorn::frame
