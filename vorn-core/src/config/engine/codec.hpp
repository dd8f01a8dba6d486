#pragma once
// Codecs: how one C++ type is read from a TOML value on either path and
// written back into a TOML value.
//
// A codec is a type C with
//   using value_type = V;
//   static Read<void> read_into(const Node& node, V& out);
//       // Node is TextNode (document path) or ValueNode (table path); reads
//       // the whole value into `out`, replacing what it held (a record
//       // starts from its start values, a list from empty). After a failure
//       // `out` may hold part of the value: the read that asked for it fails
//       // too and drops it.
//   static Written write(const V& value, toml::Value& out);
//       // writes the TOML value into `out`, or gives the write-back's failure
//   static bool absent(const V& value);
//       // optional: whether the value leaves its key out (an empty optional)
// Reading in place keeps a reader small: one result that says whether it
// failed, no value carried through it. `read_as<C>(node)` gives the value.
//
// `CodecFor<V>` names the codec a field of type V gets when its declaration
// names none: bool, std::string, std::uint16_t, std::uint32_t, std::uint64_t
// (as "u64"; say `Usize` for a count), double, std::optional, std::vector,
// std::set, std::map keyed by text, an enumeration that declares its words, a
// record that declares its keys, a choice and an untagged choice. The headers
// beside this one add those cases; a declaration includes
// "vorn-core/src/config/engine/engine.hpp".
//
// Declarations are found by argument-dependent lookup on `Tag<T>`, so they
// live in the namespace of the type they describe:
//   const Record<T>&      record_of(Tag<T>);
//   const Words<E>&       words_of(Tag<E>);
//   const Choice<V>&      choice_of(Tag<V>);
//   const Untagged<V>&    untagged_of(Tag<V>);

#include <concepts>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/meta/member_traits.hpp"
#include "platform/toml/value.hpp"
#include "vorn-core/src/config/engine/node.hpp"

namespace vorn::core::config::engine {

template <typename T>
struct Tag {};

// The failure of the write-back; its display is the message itself.
struct WriteBackError {
  std::string message;
  std::string display() const { return message; }
  friend bool operator==(const WriteBackError&, const WriteBackError&) = default;
};

// The outcome of writing one value.
using Written = std::expected<void, WriteBackError>;

template <typename C>
concept Codec = requires { typename C::value_type; } &&
                requires(const TextNode& text, const ValueNode& value, typename C::value_type& v, toml::Value& out) {
                  { C::read_into(text, v) } -> std::same_as<Read<void>>;
                  { C::read_into(value, v) } -> std::same_as<Read<void>>;
                  { C::write(std::as_const(v), out) } -> std::same_as<Written>;
                };

// Reads a value with a codec.
template <Codec C, typename Node>
Read<typename C::value_type> read_as(const Node& node) {
  typename C::value_type value{};
  auto read = C::read_into(node, value);
  if (!read) return std::unexpected(std::move(read.error()));
  return value;
}

// Whether a value leaves its key out of the written table.
template <Codec C>
bool is_absent(const typename C::value_type& value) {
  if constexpr (requires { C::absent(value); }) {
    return C::absent(value);
  } else {
    return false;
  }
}

// Steps of the write-back that every codec shares, compiled once
// (codec.cpp): `out` becomes an empty array (with room for `size` elements)
// or an empty table, elements and entries are added as empty slots to write
// into, and a text is written as a string.
toml::Array& write_array(toml::Value& out, std::size_t size);
toml::Value& append_slot(toml::Array& array);
toml::Table& write_table(toml::Value& out);
toml::Value& entry_slot(toml::Table& table, std::string_view key);
Written write_string(std::string_view text, toml::Value& out);

using meta::MemberTraits;

// The codec of a type; specialised beside each kind of codec.
template <typename T>
struct CodecFor;

template <typename T>
using codec_for_t = typename CodecFor<T>::type;

// Entry points for reading a whole value with its default codec.
// A failure that no inner value placed is placed at the value read (for a
// whole document, the document).
template <typename T, typename C = codec_for_t<T>>
Read<T> read_text(const toml::DocValue& value) {
  const TextNode node(value);
  auto read = read_as<C>(node);
  if (!read) node.mark_element(read.error());
  return read;
}

template <typename T, typename C = codec_for_t<T>>
Read<T> read_value(const toml::Value& value) {
  return read_as<C>(ValueNode(value));
}

// Writes a value into `out`.
template <typename T, typename C = codec_for_t<T>>
Written write_value(const T& value, toml::Value& out) {
  return C::write(value, out);
}

}  // namespace vorn::core::config::engine
