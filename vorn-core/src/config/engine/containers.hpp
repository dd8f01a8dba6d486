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
//   SecretMap<C> Map<C> for a table whose values may be secrets: what stands
//                in the table's place is named by its kind only ("invalid
//                type: string, expected a map"); keeping the values out of
//                messages is C's part.

#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/config/engine/budget.hpp"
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
  static Read<void> read_into(const Node& node, value_type& out) {
    out.emplace();
    return C::read_into(node, *out);
  }

  static bool absent(const value_type& value) { return !value.has_value(); }
  static Written write(const value_type& value, toml::Value& out) {
    if (!value) return {};
    return C::write(*value, out);
  }
};

// The loops of the container codecs, compiled once per path in
// containers.cpp; a codec hands them the function that reads one element
// (or entry) into the container behind `out`, and what an element costs in
// memory, which each element charges to the read's budget (budget.hpp).
template <typename Node>
using AddElement = Read<void> (*)(void* out, const Node& element);
template <typename Node>
using AddEntry = Read<void> (*)(void* out, std::string_view name, const Node& value);

// Reads every element of an array, in order; "a sequence" for another value.
Read<void> read_elements(const TextNode& node, void* out, AddElement<TextNode> add, std::size_t element_cost);
Read<void> read_elements(const ValueNode& node, void* out, AddElement<ValueNode> add, std::size_t element_cost);
// Reads every entry of a table, in ascending byte order of the names; "a map"
// for another value.
Read<void> read_entries(const TextNode& node, void* out, AddEntry<TextNode> add, std::size_t entry_cost);
Read<void> read_entries(const ValueNode& node, void* out, AddEntry<ValueNode> add, std::size_t entry_cost);

// What an element of a container takes: a node of a tree (set or map) with
// its links and the allocator's header; a map's entry charges the text of a
// name too long to lie in its string too. A vector is charged for its whole
// length before it is filled, and holds no more (no room for growth).
inline constexpr std::size_t kTreeNodeOverhead = 40;
template <typename Container>
inline constexpr std::size_t element_cost = 0;
template <typename T, typename Compare>
inline constexpr std::size_t element_cost<std::set<T, Compare>> = sizeof(T) + kTreeNodeOverhead;
template <typename K, typename T, typename Compare>
inline constexpr std::size_t element_cost<std::map<K, T, Compare>> =
    sizeof(typename std::map<K, T, Compare>::value_type) + kTreeNodeOverhead;

// A container filled from an array by C, one element after the other.
template <Codec C, typename Container>
struct Sequence {
  using value_type = Container;
  static_assert(requires(Container& container) { container.reserve(std::size_t{}); } || element_cost<Container> != 0,
                "every element a read adds is charged to its budget");

  template <typename Node>
  static Read<void> read_into(const Node& node, value_type& out) {
    out.clear();
    if constexpr (requires { out.reserve(std::size_t{}); }) {
      if (node.shape() == Shape::array) {
        const std::size_t length = node.elements().size();
        if (!ReadBudget::charge(length * sizeof(typename Container::value_type))) {
          return std::unexpected(ReadBudget::failure());
        }
        out.reserve(length);
      }
    }
    return read_elements(node, &out, &add<Node>, element_cost<Container>);
  }

  static Written write(const value_type& values, toml::Value& out) {
    toml::Array& array = write_array(out, values.size());
    for (const auto& value : values) {
      if (is_absent<C>(value)) continue;
      Written element = C::write(value, append_slot(array));
      if (!element) return element;
    }
    return {};
  }

 private:
  template <typename Node>
  static Read<void> add(void* out, const Node& element) {
    auto& container = *static_cast<value_type*>(out);
    if constexpr (requires { { container.emplace_back() } -> std::same_as<typename C::value_type&>; }) {
      return C::read_into(element, container.emplace_back());
    } else {
      typename C::value_type value{};
      auto read = C::read_into(element, value);
      if (read) container.insert(std::move(value));
      return read;
    }
  }
};

template <Codec C>
using List = Sequence<C, std::vector<typename C::value_type>>;

template <Codec C>
using Set = Sequence<C, std::set<typename C::value_type>>;

template <Codec C>
struct Map {
  using value_type = std::map<std::string, typename C::value_type, std::less<>>;

  template <typename Node>
  static Read<void> read_into(const Node& node, value_type& out) {
    out.clear();
    return read_entries(node, &out, &add<Node>, element_cost<value_type>);
  }

  static Written write(const value_type& values, toml::Value& out) {
    toml::Table& table = write_table(out);
    for (const auto& [name, value] : values) {
      if (is_absent<C>(value)) continue;
      Written entry = C::write(value, entry_slot(table, name));
      if (!entry) return entry;
    }
    return {};
  }

 private:
  template <typename Node>
  static Read<void> add(void* out, std::string_view name, const Node& node) {
    // A table's names are unique, so each entry starts out fresh.
    auto entry = static_cast<value_type*>(out)->try_emplace(std::string(name)).first;
    return C::read_into(node, entry->second);
  }
};

template <Codec C>
struct SecretMap : Map<C> {
  template <typename Node>
  static Read<void> read_into(const Node& node, typename Map<C>::value_type& out) {
    if (node.shape() != Shape::table) return std::unexpected(invalid_type_unquoted(node, messages::expect_map));
    return Map<C>::read_into(node, out);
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
