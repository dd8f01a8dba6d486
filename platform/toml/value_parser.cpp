#include "platform/toml/value_parser.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/toml/document.hpp"
#include "platform/toml/parse/parser.hpp"
#include "platform/toml/text_readers.hpp"

namespace vorn::toml {

// The generic tree as the parser's tree. Values are made as the text is
// read and moved into place; tables, arrays and inline tables that are still
// open are reached through pointers, which stay valid because tables keep
// their entries in nodes of their own and the parser only ever holds on to
// the last table of an array of tables while that array grows. How a table
// came to be, which the rules on redefinition ask, is marked in the value
// itself. The parser's formatting hooks do nothing here.
class ValueBuilder {
 public:
  using Result = toml::Value;
  using Value = toml::Value;
  using Array = std::size_t;   // an array being read: its place among the open ones
  using Inline = std::size_t;  // an inline table being read: likewise
  using InlineRef = toml::Value*;
  using TableRef = toml::Value*;
  using ItemRef = toml::Value*;

  class Key {
   public:
    Key(std::string name, Span span) : name_(std::move(name)), span_(span) {}
    std::string_view name() const { return name_; }
    std::optional<Span> span() const { return span_; }

   private:
    std::string name_;
    Span span_;
  };

  explicit ValueBuilder(std::string_view source) : source_(source) {
    root_.extra_ = kTable;
    // Open inline values never move: nesting is bounded, so their lists keep
    // room for the deepest.
    open_arrays_.reserve(max_depth + 2);
    open_inlines_.reserve(max_depth + 2);
  }

  // Whether a number literal did not convert (beyond 64 bits, or a float
  // beyond the f64 range): the tree then holds a stand-in for it.
  bool failed() const { return failed_; }

  // -- keys ---------------------------------------------------------------
  static Key key(parse::TextOut& name, Span span) { return Key(name.take(), span); }
  static void dotted_decor(Key&, Span, Span) {}
  static void end_key_path(std::vector<Key>&) {}
  static void leaf_prefix(Key&, Span) {}
  static void line_ending(Key&, Span) {}

  // -- values -------------------------------------------------------------
  static Value placeholder() { return Value(); }
  static Value string(parse::TextOut& text, Span) { return Value(text.view()); }
  Value scalar(parse::ScalarKind kind, std::string_view token) {
    switch (kind) {
      case parse::ScalarKind::boolean: return Value(token == "true");
      case parse::ScalarKind::integer: {
        const std::optional<Integer> number = Integer::decode(token);
        if (number && number->to_i64()) return Value(*number->to_i64());
        break;
      }
      case parse::ScalarKind::floating: {
        if (const std::optional<double> number = decode_float(token)) return Value(*number);
        break;
      }
      case parse::ScalarKind::datetime: {
        if (auto datetime = parse_datetime(token)) return Value(*datetime);
        break;
      }
      case parse::ScalarKind::string: return Value(token);
    }
    failed_ = true;
    return Value();
  }
  static void set_span(const Value&, Span) {}
  static void value_decor(const Value&, Span, Span) {}

  Array new_array() {
    open_arrays_.emplace_back();
    return open_arrays_.size() - 1;
  }
  static void trailing_array(Array, Span) {}
  static void trailing_comma_array(Array, bool) {}
  void push_element(Array array, Value element) { open_arrays_[array].push_back(std::move(element)); }
  Value array_value(Array array) {
    Value out(std::move(open_arrays_[array]));
    open_arrays_.pop_back();
    return out;
  }

  Inline new_inline() {
    open_inlines_.emplace_back();
    return open_inlines_.size() - 1;
  }
  InlineRef inline_ref(Inline table) { return &open_inlines_[table]; }
  static void trailing_inline(Inline, Span) {}
  static void trailing_comma_inline(Inline, bool) {}
  Value inline_value(Inline table) {
    Value out(std::move(open_inlines_[table]));
    open_inlines_.pop_back();
    return out;
  }
  static ItemRef find_inline(InlineRef table, std::string_view name) { return find(table, name); }
  static bool is_dotted_inline(ItemRef value) { return value->is_table() && (value->extra_ & kDotted) != 0; }
  static InlineRef as_inline(ItemRef value) { return value; }
  static InlineRef add_dotted_inline(InlineRef table, const Key& key) { return add(table, key, Value(), kDotted); }
  static void add_inline_leaf(InlineRef table, std::vector<Key>& path, Value value, std::size_t) {
    add(table, path.back(), std::move(value), 0);
  }

  // -- tables -------------------------------------------------------------
  TableRef root() { return &root_; }
  static ItemRef find(TableRef table, std::string_view name) {
    const Table& entries = std::as_const(*table).as_table();
    const auto found = entries.find(name);
    return found == entries.end() ? nullptr : const_cast<Value*>(&found->second);
  }
  // (The marks are read only on tables and arrays: a string keeps its length
  // in the same byte.)
  static bool is_table(ItemRef item) { return item->is_table() && (item->extra_ & kTable) != 0; }
  static bool is_array_of_tables(ItemRef item) { return item->is_array() && (item->extra_ & kTables) != 0; }
  static bool is_implicit_table(ItemRef item) { return is_table(item) && (item->extra_ & kImplicit) != 0; }
  static bool is_dotted_table(ItemRef item) { return item->is_table() && (item->extra_ & kDotted) != 0; }
  static TableRef as_table(ItemRef item) { return item; }
  static TableRef last_table(ItemRef item) { return &item->as_array().back(); }
  static TableRef make_dotted(ItemRef item) {
    item->extra_ |= kDotted;
    return item;
  }
  static TableRef add_dotted(TableRef table, const Key& key) {
    return add(table, key, Value(), kTable | kImplicit | kDotted);
  }
  static ItemRef add_implied(TableRef table, const Key& key) { return add(table, key, Value(), kTable | kImplicit); }
  static ItemRef add_table(TableRef table, const Key& key) { return add(table, key, Value(), kTable); }
  static ItemRef add_array_of_tables(TableRef table, const Key& key) {
    return add(table, key, Value(toml::Array()), kTables);
  }
  static TableRef append_table(ItemRef item) {
    Value& table = item->as_array().emplace_back();
    table.extra_ = kTable;
    return &table;
  }
  static void define(TableRef table, std::size_t, Span, Span, Span, const std::vector<Key>&, Span) {
    table->extra_ &= static_cast<std::uint8_t>(~kImplicit);
  }
  static void add_leaf(TableRef table, std::vector<Key>& path, Value value, std::size_t) {
    add(table, path.back(), std::move(value), 0);
  }

  // -- the document -------------------------------------------------------
  static void byte_order_mark() {}
  std::shared_ptr<const std::string> source_for_error() const { return std::make_shared<const std::string>(source_); }
  Value finish(Span) { return std::move(root_); }

 private:
  // Marks of a table or an array while the text is read.
  static constexpr std::uint8_t kTable = 0x01;     // a table of headers or dotted keys
  static constexpr std::uint8_t kTables = 0x02;    // an array of tables
  static constexpr std::uint8_t kImplicit = 0x04;  // a table that only a longer header implies
  static constexpr std::uint8_t kDotted = 0x08;    // a table made (or grown) by dotted keys

  static Value* add(TableRef table, const Key& key, Value value, std::uint8_t marks) {
    Value& added = table->as_table().emplace(key.name(), std::move(value)).first->second;
    if (marks != 0) added.extra_ = marks;
    return &added;
  }

  std::string_view source_;
  Value root_;
  std::vector<toml::Array> open_arrays_;
  std::vector<Value> open_inlines_;
  bool failed_ = false;
};

std::expected<Value, TomlReadError> parse_value(std::string_view text) {
  {
    ValueBuilder builder(text);
    auto parsed = parse::Parser<ValueBuilder>(text, builder).run();
    if (!parsed || !builder.failed()) return parsed;
  }
  // The tree is let go before the document is made: only one of them is
  // ever held.
  auto document = parse_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  auto checked = check_toml_value(document->root());
  // (A literal the parse could not convert fails the check as well.)
  if (checked) return toml_value_from_toml_text(document->root());
  checked.error().set_source(document->source());
  return std::unexpected(std::move(checked.error()));
}

}  // namespace vorn::toml
