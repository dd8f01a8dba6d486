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
std::expected<Out, DecodeFault> read_links(const DagValue& value, CidProfile profile, Add&& add) {
  const DagList* list = value.get_if<DagList>();
  if (list == nullptr) return std::unexpected(dag_invalid_type(value, "a sequence"));
  Out out;
  for (const DagValue& element : *list) {
    auto cid = read_dag_link(element, profile);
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

}  // namespace

std::string describe_dag_value(const DagValue& value) {
  struct Visitor {
    std::string operator()(std::nullptr_t) const { return std::string(json::message::found_null); }
    std::string operator()(bool b) const { return json::message::found_boolean(b); }
    std::string operator()(const DagInt& n) const { return describe_int(n); }
    std::string operator()(double d) const { return json::message::found_float(d); }
    std::string operator()(const std::string& s) const { return json::message::found_string(s); }
    std::string operator()(const DagBytes&) const { return "byte array"; }
    std::string operator()(const DagList&) const { return std::string(json::message::found_sequence); }
    std::string operator()(const DagMap&) const { return std::string(json::message::found_map); }
    std::string operator()(const Cid&) const { return "newtype struct"; }
  };
  return std::visit(Visitor{}, value.value);
}

DecodeFault dag_invalid_type(const DagValue& found, std::string_view expected) {
  return DecodeFault::msg(json::message::invalid_type(describe_dag_value(found), expected));
}

std::expected<std::uint64_t, DecodeFault> read_dag_u64(const DagValue& value) {
  const DagInt* n = value.get_if<DagInt>();
  if (n == nullptr) return std::unexpected(dag_invalid_type(value, "u64"));
  if (n->negative) return std::unexpected(DecodeFault::of(DecodeFault::Kind::CastOverflow));
  return n->argument;
}

std::expected<std::uint32_t, DecodeFault> read_dag_u32(const DagValue& value) {
  const DagInt* n = value.get_if<DagInt>();
  if (n == nullptr) return std::unexpected(dag_invalid_type(value, "u32"));
  if (n->negative || n->argument > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(DecodeFault::of(DecodeFault::Kind::CastOverflow));
  }
  return static_cast<std::uint32_t>(n->argument);
}

std::expected<Cid, DecodeFault> read_dag_link(const DagValue& value, CidProfile profile) {
  const Cid* cid = value.get_if<Cid>();
  if (cid == nullptr) return std::unexpected(dag_invalid_type(value, "a CID link"));
  if (auto checked = check_profile(*cid, profile); !checked) {
    return std::unexpected(codec_error_to_decode_error(checked.error()));
  }
  return *cid;
}

std::expected<CidSet, DecodeFault> read_dag_link_set(const DagValue& value, CidProfile profile) {
  return read_links<CidSet>(value, profile, [](CidSet& out, const Cid& cid) { out.insert(cid); });
}

std::expected<std::vector<Cid>, DecodeFault> read_dag_link_list(const DagValue& value, CidProfile profile) {
  return read_links<std::vector<Cid>>(value, profile,
                                      [](std::vector<Cid>& out, const Cid& cid) { out.push_back(cid); });
}

std::expected<std::size_t, DecodeFault> read_dag_word(const DagValue& value, std::span<const std::string_view> words,
                                                      std::string_view enum_name) {
  const std::string* text = value.get_if<std::string>();
  if (text == nullptr) return std::unexpected(dag_invalid_type(value, "enum " + std::string(enum_name)));
  return match_word(*text, words);
}

std::expected<DagVariant, DecodeFault> read_dag_variant(const DagValue& value, std::span<const std::string_view> words,
                                                        std::string_view enum_name) {
  if (const std::string* text = value.get_if<std::string>()) {
    auto index = match_word(*text, words);
    if (!index) return std::unexpected(std::move(index.error()));
    return DagVariant{*index, nullptr};
  }
  const DagMap* map = value.get_if<DagMap>();
  if (map == nullptr || map->size() != 1) {
    return std::unexpected(dag_invalid_type(value, "enum " + std::string(enum_name)));
  }
  auto index = match_word(map->front().key, words);
  if (!index) return std::unexpected(std::move(index.error()));
  return DagVariant{*index, &map->front().value};
}

namespace detail {

std::expected<const DagMap*, DecodeFault> dag_struct_map(const DagValue& value, const DagStructSpec& spec) {
  if (spec.fields.size() > 64) {
    return std::unexpected(DecodeFault::msg("record " + std::string(spec.name) + " declares more than 64 fields"));
  }
  const DagMap* map = value.get_if<DagMap>();
  if (map == nullptr) {
    return std::unexpected(dag_invalid_type(value, std::string(spec.kind) + " " + std::string(spec.name)));
  }
  return map;
}

DecodeFault dag_unknown_field(std::string_view key, const DagStructSpec& spec) {
  return DecodeFault::msg(json::message::unknown_field(key, spec.fields));
}

}  // namespace detail
}  // namespace vorn::frame
