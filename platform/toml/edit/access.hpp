#pragma once
// The parser's and renderer's way into the parts of the document model that
// callers do not edit directly. Not for use outside platform/toml/edit.

#include "platform/toml/edit/document.hpp"
#include "platform/toml/syntax.hpp"

namespace vorn::toml::edit::detail {

struct Access {
  static constexpr std::size_t no_position = Key::no_position;

  // Key
  static Key make_key(const StoreRef& store, std::string_view name, Span span) {
    Key key;
    key.store_ = store;
    key.name_ = name;
    key.span_ = span;
    key.has_span_ = true;
    return key;
  }
  static DecorSlot& leaf_decor(Key& key) { return key.leaf_decor_; }
  static const DecorSlot& leaf_decor(const Key& key) { return key.leaf_decor_; }
  static DecorSlot& dotted_decor(Key& key) { return key.dotted_decor_; }
  static const DecorSlot& dotted_decor(const Key& key) { return key.dotted_decor_; }
  static Boxed<std::vector<Key>>& written_parents(Key& key) { return key.written_parents_; }
  static const std::vector<Key>* written_parents(const Key& key) { return key.written_parents_.get(); }
  static std::size_t& position(Key& key) { return key.position_; }
  static std::size_t position(const Key& key) { return key.position_; }
  static LineEnding& line_ending(Key& key) { return key.line_ending_; }
  static LineEnding line_ending(const Key& key) { return key.line_ending_; }

  // Array and InlineTable
  static std::string& trailing(Array& array) { return array.trailing_; }
  static bool& trailing_comma(Array& array) { return array.trailing_comma_; }
  static std::string& trailing(InlineTable& table) { return table.trailing_; }
  static Boxed<std::vector<Verbatim>>& verbatim(InlineTable& table) { return table.verbatim_; }
  static const std::vector<Verbatim>* verbatim(const InlineTable& table) { return table.verbatim_.get(); }
  static bool& trailing_comma(InlineTable& table) { return table.trailing_comma_; }
  // Appends without touching the key's place in the text (the caller has
  // checked that the name is new).
  static void push_entry(InlineTable& table, Key key, Value value);

  // Value
  static Value make_value(Value::Kind kind) { return Value(kind); }
  static Value make_value(Value::Kind kind, const StoreRef& store, std::string_view text) {
    Value value(kind);
    value.store_ = store;
    value.text_ = text;
    return value;
  }
  static void set_span(Value& value, Span span) {
    value.span_ = span;
    value.has_span_ = true;
  }
  // Arrays and inline tables view no text but their decoration.
  static void set_decor_views(Value& value, const StoreRef& store, std::string_view prefix, std::string_view suffix) {
    if (value.store_.get() != store.get()) value.store_ = store;
    value.decor_.set_views(prefix, suffix);
  }
  static const DecorSlot& decor(const Value& value) { return value.decor_; }
  static bool& verbatim(Value& value) { return value.verbatim_; }
  // The text of a value kept as text; none for any other value.
  static std::optional<std::string_view> verbatim_text(const Value& value) {
    if (!value.verbatim_) return std::nullopt;
    return value.store_->at(value.span_);
  }

  // Table
  static void set_header(Table& table, const StoreRef& store, Span span, Span prefix, Span suffix,
                         const std::vector<Key>& path, LineEnding ending) {
    table.store_ = store;
    table.decor_.set_views(store->at(prefix), store->at(suffix));
    table.span_ = span;
    table.has_span_ = true;
    table.header_path_ = path;
    table.line_ending_ = ending;
  }
  static const DecorSlot& decor(const Table& table) { return table.decor_; }
  static const std::vector<Key>& header_path(const Table& table) { return table.header_path_; }
  static Boxed<std::vector<Verbatim>>& verbatim(Table& table) { return table.verbatim_; }
  static const std::vector<Verbatim>* verbatim(const Table& table) { return table.verbatim_.get(); }
  static LineEnding line_ending(const Table& table) { return table.line_ending_; }
  static void push_entry(Table& table, Key key, Item item);

  // Document
  static std::string& trailing(Document& document) { return document.trailing_; }
  static bool& byte_order_mark(Document& document) { return document.byte_order_mark_; }
  static std::size_t& parsed_size(Document& document) { return document.parsed_size_; }
  static std::size_t parsed_size(const Document& document) { return document.parsed_size_; }
  static detail::StoreRef& store(Document& document) { return document.store_; }
  static const detail::StoreRef& store(const Document& document) { return document.store_; }
  static std::vector<Verbatim>& verbatim(Document& document) { return document.verbatim_; }
  static const std::vector<Verbatim>& verbatim(const Document& document) { return document.verbatim_; }
  static std::vector<Splice>& splices(Document& document) { return document.splices_; }
  static const std::vector<Splice>& splices(const Document& document) { return document.splices_; }
};

// A string as a basic string: "text" with escapes where needed.
std::string basic_string_repr(std::string_view text);

}  // namespace vorn::toml::edit::detail
