#pragma once
// The two accesses a reader walks a table or an array with, on either path.
//
// TableAccess hands out the keys of a table in ascending byte order; after
// each key, the entry's value is pending until it is read (`next_value`,
// `read_value`) or skipped (`skip_value`). A failure reading the value gets
// the entry marked: on the document path the span of the value (else of the
// key) when it has none yet, and on both paths the key in front of the key
// path. Asking for a value while none is pending is a fault of the reader,
// reported as "value is missing" (table path) or "no more values in
// next_value_seed, internal error in ValueDeserializer" (document path).
//
// SequenceAccess hands out the elements of an array in order; a failing
// element gets its span on the document path, and no key.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/toml/text_readers.hpp"
#include "vorn-core/src/config/engine/codec.hpp"

namespace vorn::core::config::engine {

template <typename Node>
class TableAccess {
 public:
  using Entry = typename Node::Entry;

  // The node must be a table (shape() == Shape::table).
  explicit TableAccess(const Node& table) : entries_(table.entries()) {}

  std::size_t size() const { return entries_.size(); }

  // The next key, or nothing at the end of the table.
  std::optional<std::string_view> next_key() {
    current_ = entries_.next();
    pending_ = current_.has_value();
    if (!current_) return std::nullopt;
    return current_->key;
  }

  // The entry whose value is pending, or null.
  const Entry* pending() const { return pending_ ? &*current_ : nullptr; }

  // Reads the pending value with `read(const Node&) -> Read<V>` and marks a
  // failure with the entry.
  template <typename Reader>
  auto read_value(Reader&& read) -> decltype(read(std::declval<const Node&>())) {
    if (!pending_) return std::unexpected(TomlReadError(std::string(Node::missing_value_message)));
    pending_ = false;
    auto result = read(current_->value);
    if (!result) current_->mark(result.error());
    return result;
  }

  template <Codec C>
  Read<typename C::value_type> next_value() {
    return read_value([](const Node& node) { return read_as<C>(node); });
  }

  // Drops the pending value. On the document path its number literals are
  // still decoded, so one that overflows fails even under an unknown key.
  Read<void> skip_value() {
    return read_value([](const Node& node) -> Read<void> {
      if constexpr (is_text_node<Node>) {
        if (const toml::DocValue* value = node.document_value()) return toml::skip_toml_text_value(*value);
      }
      return {};
    });
  }

 private:
  typename Node::Entries entries_;
  std::optional<Entry> current_;
  bool pending_ = false;
};

template <typename Node>
class SequenceAccess {
 public:
  // The node must be an array (shape() == Shape::array).
  explicit SequenceAccess(const Node& array) : elements_(array.elements()), size_(elements_.size()) {}

  std::size_t size() const { return size_; }
  std::size_t remaining() const { return size_ - taken_; }

  // Reads the next element with `read`, or gives nothing at the end.
  template <typename Reader>
  auto read_element(Reader&& read) -> Read<std::optional<typename decltype(read(std::declval<const Node&>()))::value_type>> {
    const std::optional<Node> element = elements_.next();
    if (!element) return std::nullopt;
    ++taken_;
    auto result = read(*element);
    if (!result) {
      element->mark_element(result.error());
      return std::unexpected(std::move(result.error()));
    }
    return std::optional(std::move(*result));
  }

  template <Codec C>
  Read<std::optional<typename C::value_type>> next_element() {
    return read_element([](const Node& node) { return read_as<C>(node); });
  }

 private:
  typename Node::Elements elements_;
  std::size_t size_;
  std::size_t taken_ = 0;
};

}  // namespace vorn::core::config::engine
