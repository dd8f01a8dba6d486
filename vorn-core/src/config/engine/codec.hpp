#pragma once
// Codecs: how one C++ type is read from a TOML value on either path and
// written back into a TOML value.
//
// A codec is a type C with
//   using value_type = V;
//   template <typename Node> static Read<V> read(const Node& node);
//       // Node is TextNode (document path) or ValueNode (table path)
//   static Written write(const V& value, toml::Value& out);
//       // writes the TOML value into `out`, or gives the write-back's failure
//   static bool absent(const V& value);
//       // optional: whether the value leaves its key out (an empty optional)
//
// `CodecFor<V>` names the codec a field of type V gets when its declaration
// names none: bool, std::string, std::uint16_t, std::uint32_t, std::uint64_t
// (as "u64"; say `Usize` for a count), double, std::optional, std::vector,
// std::set, std::map keyed by text, an enumeration that declares its words, a
// record that declares its keys, a choice, an untagged choice, and a record
// this build cannot read yet. The headers beside this one add those cases; a
// declaration includes "vorn-core/src/config/engine/engine.hpp".
//
// Declarations are found by argument-dependent lookup on `Tag<T>`, so they
// live in the namespace of the type they describe:
//   const Record<T>&      record_of(Tag<T>);
//   const Words<E>&       words_of(Tag<E>);
//   const Choice<V>&      choice_of(Tag<V>);
//   const Untagged<V>&    untagged_of(Tag<V>);

#include <concepts>
#include <expected>
#include <optional>
#include <string>

#include "platform/meta/member_traits.hpp"
#include "platform/toml/value.hpp"
#include "vorn-core/src/config/engine/node.hpp"

namespace vorn::core::config::engine {

template <typename T>
struct Tag {};

// The failure of the write-back; its display is the message itself.
struct WriteBackError {
  std::string message;
  friend bool operator==(const WriteBackError&, const WriteBackError&) = default;
};

// The outcome of writing one value.
using Written = std::expected<void, WriteBackError>;

template <typename C>
concept Codec = requires { typename C::value_type; } &&
                requires(const TextNode& text, const ValueNode& value, const typename C::value_type& v, toml::Value& out) {
                  { C::read(text) } -> std::same_as<Read<typename C::value_type>>;
                  { C::read(value) } -> std::same_as<Read<typename C::value_type>>;
                  { C::write(v, out) } -> std::same_as<Written>;
                };

// Whether a value leaves its key out of the written table.
template <Codec C>
bool is_absent(const typename C::value_type& value) {
  if constexpr (requires { C::absent(value); }) {
    return C::absent(value);
  } else {
    return false;
  }
}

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
  auto read = C::read(node);
  if (!read) node.mark_element(read.error());
  return read;
}

template <typename T, typename C = codec_for_t<T>>
Read<T> read_value(const toml::Value& value) {
  return C::read(ValueNode(value));
}

// Writes a value into `out`.
template <typename T, typename C = codec_for_t<T>>
Written write_value(const T& value, toml::Value& out) {
  return C::write(value, out);
}

}  // namespace vorn::core::config::engine
