#pragma once
// Codecs of the containers of the configuration:
//
//   Optional<C>  std::optional; TOML has no null, so a present key always
//                holds a value read as C; the write-back leaves an absent
//                value out.
//   List<C>      std::vector from an array, in order ("a sequence"); the first
//                failing element ends the read (elements add no key).
//   Set<C>       std::set from an array, repeats merged; written in
//                ascending order.
//   Map<C>       std::map keyed by text from a table ("a map"); each entry's
//                name joins the key path of its failure; ascending byte order
//                of the names.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vorn-core/src/config/engine/access.hpp"
#include "vorn-core/src/config/engine/codec.hpp"
#include "vorn-core/src/config/engine/messages.hpp"
#include "vorn-core/src/config/engine/scalars.hpp"

namespace vorn::core::config::engine {

// A map of named entries (sections such as `[crews.<name>]`), iterated in
// ascending byte order of the names.
template <typename T>
using NamedMap = std::map<std::string, T, std::less<>>;

template <Codec C>
struct Optional {
  using value_type = std::optional<typename C::value_type>;

  template <typename Node>
  static Read<value_type> read(const Node& node) {
    auto inner = C::read(node);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return value_type(std::move(*inner));
  }

  static bool absent(const value_type& value) { return !value.has_value(); }
  static Written write(const value_type& value, toml::Value& out) {
    if (!value) return {};
    return C::write(*value, out);
  }
};

namespace detail {

// Reads every element of an array with C and hands each to `add`.
template <Codec C, typename Node, typename Add>
Read<void> read_elements(const Node& node, Add&& add) {
  if (node.shape() != Shape::array) return std::unexpected(invalid_type(node, messages::expect_sequence));
  SequenceAccess<Node> access(node);
  while (true) {
    auto element = access.template next_element<C>();
    if (!element) return std::unexpected(std::move(element.error()));
    if (!element->has_value()) return {};
    add(std::move(**element));
  }
}

template <Codec C, typename Range>
Written write_elements(const Range& values, toml::Value& out) {
  out = toml::Value(toml::Array());
  toml::Array& array = out.as_array();
  array.reserve(values.size());
  for (const auto& value : values) {
    if (is_absent<C>(value)) continue;
    Written element = C::write(value, array.emplace_back());
    if (!element) return element;
  }
  return {};
}

}  // namespace detail

template <Codec C>
struct List {
  using value_type = std::vector<typename C::value_type>;

  template <typename Node>
  static Read<value_type> read(const Node& node) {
    value_type out;
    auto done = detail::read_elements<C>(node, [&](typename C::value_type&& v) { out.push_back(std::move(v)); });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
  }

  static Written write(const value_type& values, toml::Value& out) {
    return detail::write_elements<C>(values, out);
  }
};

template <Codec C>
struct Set {
  using value_type = std::set<typename C::value_type>;

  template <typename Node>
  static Read<value_type> read(const Node& node) {
    value_type out;
    auto done = detail::read_elements<C>(node, [&](typename C::value_type&& v) { out.insert(std::move(v)); });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
  }

  static Written write(const value_type& values, toml::Value& out) {
    return detail::write_elements<C>(values, out);
  }
};

template <Codec C>
struct Map {
  using value_type = std::map<std::string, typename C::value_type, std::less<>>;

  template <typename Node>
  static Read<value_type> read(const Node& node) {
    if (node.shape() != Shape::table) return std::unexpected(invalid_type(node, messages::expect_map));
    value_type out;
    TableAccess<Node> access(node);
    while (auto name = access.next_key()) {
      auto value = access.template next_value<C>();
      if (!value) return std::unexpected(std::move(value.error()));
      out.insert_or_assign(std::string(*name), std::move(*value));
    }
    return out;
  }

  static Written write(const value_type& values, toml::Value& out) {
    out = toml::Value(toml::Table());
    toml::Table& table = out.as_table();
    for (const auto& [name, value] : values) {
      if (is_absent<C>(value)) continue;
      Written entry = C::write(value, table[name]);
      if (!entry) return entry;
    }
    return {};
  }
};

template <typename T>
struct CodecFor<std::optional<T>> {
  using type = Optional<codec_for_t<T>>;
};
template <typename T>
struct CodecFor<std::vector<T>> {
  using type = List<codec_for_t<T>>;
};
template <typename T>
struct CodecFor<std::set<T>> {
  using type = Set<codec_for_t<T>>;
};
template <typename T>
struct CodecFor<std::map<std::string, T, std::less<>>> {
  using type = Map<codec_for_t<T>>;
};

}  // namespace vorn::core::config::engine
