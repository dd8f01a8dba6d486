#pragma once
// The parser's and renderer's way into the parts of the document model that
// callers do not edit directly. Not for use outside platform/toml/edit.

#include "platform/toml/edit/document.hpp"
#include "platform/toml/syntax.hpp"

namespace vorn::toml::edit::detail {

struct Access {
  // Key
  static std::string& name(Key& key) { return key.name_; }
  static std::optional<std::string>& repr(Key& key) { return key.repr_; }
  static std::optional<Span>& span(Key& key) { return key.span_; }
  static std::vector<Key>& written_parents(Key& key) { return key.written_parents_; }
  static const std::vector<Key>& written_parents(const Key& key) { return key.written_parents_; }
  static std::optional<std::size_t>& position(Key& key) { return key.position_; }
  static const std::optional<std::size_t>& position(const Key& key) { return key.position_; }
  static std::optional<std::string>& line_ending(Key& key) { return key.line_ending_; }
  static const std::optional<std::string>& line_ending(const Key& key) { return key.line_ending_; }

  // Array and InlineTable
  static std::string& trailing(Array& array) { return array.trailing_; }
  static bool& trailing_comma(Array& array) { return array.trailing_comma_; }
  static std::string& trailing(InlineTable& table) { return table.trailing_; }
  static bool& trailing_comma(InlineTable& table) { return table.trailing_comma_; }
  // Appends without touching the key's place in the text (the caller has
  // checked that the name is new).
  static void push_entry(InlineTable& table, Key key, Value value);

  // Value
  static Value make_value(Value::Kind kind) { return Value(kind); }
  static std::string& text(Value& value) { return value.text_; }
  static std::optional<std::string>& repr(Value& value) { return value.repr_; }
  static std::optional<Span>& span(Value& value) { return value.span_; }

  // Table
  static std::optional<Span>& span(Table& table) { return table.span_; }
  static std::vector<Key>& header_path(Table& table) { return table.header_path_; }
  static const std::vector<Key>& header_path(const Table& table) { return table.header_path_; }
  static std::optional<std::string>& line_ending(Table& table) { return table.line_ending_; }
  static const std::optional<std::string>& line_ending(const Table& table) { return table.line_ending_; }
  static void push_entry(Table& table, Key key, Item item);

  // Document
  static std::string& trailing(Document& document) { return document.trailing_; }
  static bool& byte_order_mark(Document& document) { return document.byte_order_mark_; }
};

// A string as a basic string: "text" with escapes where needed.
std::string basic_string_repr(std::string_view text);

}  // namespace vorn::toml::edit::detail
