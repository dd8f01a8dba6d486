#include "platform/toml/value_parser.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/toml/document.hpp"
#include "platform/toml/parse/key_index.hpp"
#include "platform/toml/parse/parser.hpp"
#include "platform/toml/text_readers.hpp"

namespace vorn::toml {

// The generic tree as the parser's tree. Values are made as the text is
// read and moved into place. Tables, arrays and inline tables that are still
// open are reached through pointers: a table's entries move when it grows,
// but the parser only ever holds on to the value it was last handed, and
// adding to a table moves the entries inside it, never the table itself.
// Entries are added in the order of the text and sorted once at the end;
// tables of more than a few entries are found through an index meanwhile.
// How a table came to be, which the rules on redefinition ask, is marked in
// the value itself. The parser's formatting hooks do nothing here.
//
// Chains of tables of one entry and arrays of one element are packed as soon
// as the line or value that made them is read: the tables a dotted key or a
// header walked through, an array or inline table when it closes; an array
// of one number or boolean holds it in place. Finding a
// key in a packed table unpacks its level again, so a later line sees every
// table as it would unpacked.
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
    pack_chain(out);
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
    pack_chain(out);
    return out;
  }
  ItemRef find_inline(InlineRef table, std::string_view name) const { return find(table, name); }
  static bool is_dotted_inline(ItemRef value) { return value->is_table() && (value->extra_ & kDotted) != 0; }
  static InlineRef as_inline(ItemRef value) { return value; }
  InlineRef add_dotted_inline(InlineRef table, const Key& key) { return add(table, key, Value(), kDotted); }
  void add_inline_leaf(InlineRef table, std::vector<Key>& path, Value value, std::size_t) {
    add(table, path.back(), std::move(value), 0);
    // The inline table itself is packed when it closes.
    pack_path(&open_inlines_.back(), path, path.size() - 1);
  }

  // -- tables -------------------------------------------------------------
  TableRef root() { return &root_; }
  ItemRef find(TableRef table, std::string_view name) const {
    Table& entries = table->as_table();
    if (entries.size() <= parse::KeyIndex::linear) {
      for (TableEntry& entry : entries) {
        if (entry.first == name) return &entry.second;
      }
      return nullptr;
    }
    const std::uint32_t number = index_.find(index_of(*table), name, key_reader(entries));
    return number == 0 ? nullptr : &entries.begin()[number - 1].second;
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
  TableRef add_dotted(TableRef table, const Key& key) { return add(table, key, Value(), kTable | kImplicit | kDotted); }
  ItemRef add_implied(TableRef table, const Key& key) { return add(table, key, Value(), kTable | kImplicit); }
  ItemRef add_table(TableRef table, const Key& key) { return add(table, key, Value(), kTable); }
  ItemRef add_array_of_tables(TableRef table, const Key& key) { return add(table, key, Value(toml::Array()), kTables); }
  static TableRef append_table(ItemRef item) {
    Value& table = item->as_array().emplace_back();
    table.extra_ = kTable;
    return &table;
  }
  // The section's table stays unpacked while its lines are read: it may end
  // a chain, but never lies inside one. Returns where it is then.
  TableRef define(TableRef table, std::size_t, Span, Span, Span, const std::vector<Key>& path, Span) {
    table->extra_ &= static_cast<std::uint8_t>(~kImplicit);
    table->unpack_if_packed();
    section_ = pack_path(&root_, path, path.size() - 1, table);
    return section_;
  }
  void add_leaf(TableRef table, std::vector<Key>& path, Value value, std::size_t) {
    add(table, path.back(), std::move(value), 0);
    pack_path(section_, path, path.size() - 1);
  }

  // -- the document -------------------------------------------------------
  static void byte_order_mark() {}
  std::shared_ptr<const std::string> source_for_error() const { return std::make_shared<const std::string>(source_); }
  Value finish(Span) {
    index_.clear();
    sort_tables(root_);
    return std::move(root_);
  }

 private:
  // Marks of a table or an array while the text is read.
  static constexpr std::uint8_t kTable = 0x01;     // a table of headers or dotted keys
  static constexpr std::uint8_t kTables = 0x02;    // an array of tables
  static constexpr std::uint8_t kImplicit = 0x04;  // a table that only a longer header implies
  static constexpr std::uint8_t kDotted = 0x08;    // a table made (or grown) by dotted keys

  // A large table's index number, in the bytes a table value leaves free.
  static std::uint32_t index_of(const Value& table) {
    std::uint32_t index;
    std::memcpy(&index, table.raw_ + 8, sizeof(index));
    return index;
  }
  static void set_index(Value& table, std::uint32_t index) { std::memcpy(table.raw_ + 8, &index, sizeof(index)); }
  // An entry's number in the index is its place in the table plus one.
  struct KeyReader {
    const Table& entries;
    std::string_view operator()(std::uint32_t number) const { return entries.begin()[number - 1].first.view(); }
  };
  static KeyReader key_reader(const Table& entries) { return KeyReader{entries}; }

  Value* add(TableRef table, const Key& key, Value value, std::uint8_t marks) {
    Table& entries = table->as_table();
    Value& added = entries.append_unsorted(key.name(), std::move(value)).second;
    if (marks != 0) added.extra_ = marks;
    const std::size_t count = entries.size();
    if (count == parse::KeyIndex::linear + 1) {
      const std::uint32_t index = index_.create();
      set_index(*table, index);
      for (std::size_t i = 1; i <= count; ++i) index_.insert(index, static_cast<std::uint32_t>(i), key_reader(entries));
    } else if (count > parse::KeyIndex::linear + 1) {
      index_.insert(index_of(*table), static_cast<std::uint32_t>(count), key_reader(entries));
    }
    return &added;
  }

  // Packs the tables that the first `count` keys of `path` lead through from
  // `table` (the last table of an array of tables where a key names one),
  // from the innermost up, where two or more of one entry follow one another.
  // `keep`, the value the keys end at, stays unpacked: it may end a chain;
  // returns where it is then.
  Value* pack_path(Value* table, const std::vector<Key>& path, std::size_t count, Value* keep = nullptr) {
    if (count == 0) return keep;
    walk_.clear();
    Value* at = table;
    for (std::size_t i = 0; i < count; ++i) {
      at = find(at, path[i].name());
      if (at->is_array()) at = last_table(at);
      walk_.push_back(at);
    }
    // Whether `keep` lies at the end of the chain packed so far.
    bool keep_at_end = false;
    for (std::size_t i = count; i-- > 0;) {
      Value& level = *walk_[i];
      if (!is_single(level)) {
        keep_at_end = false;
        continue;
      }
      Value& content = only_content(level);
      // One level alone is packed only when the level around it follows.
      const bool extends = content.is_chain();
      if (!extends && !(i > 0 && is_single(*walk_[i - 1]) && &only_content(*walk_[i - 1]) == &level)) {
        keep_at_end = false;
        continue;
      }
      keep_at_end = extends ? keep_at_end : &content == keep;
      level.pack();
      if (keep_at_end) keep = &level.packed_end();
    }
    return keep;
  }

  // Holds an array of one number or boolean in place; else packs a value of
  // one entry or element whose content is a chain or is one in turn: a chain
  // of two levels or more, which its packed form takes less room for than a
  // block each.
  static void pack_chain(Value& value) {
    if (value.make_lone() || !is_single(value)) return;
    Value& content = only_content(value);
    if (!content.is_chain()) {
      if (!is_single(content)) return;
      content.pack();
    }
    value.pack();
  }

  // An unpacked table of one entry, or array of one element other than an
  // array of tables (whose last table a section may be).
  static bool is_single(const Value& value) {
    if (value.is_packed()) return false;
    if (value.is_table()) return value.as_table().size() == 1;
    return value.is_array() && (value.extra_ & kTables) == 0 && value.as_array().size() == 1;
  }
  static Value& only_content(Value& value) {
    return value.is_table() ? value.as_table().begin()->second : value.as_array().front();
  }

  // Puts the entries of every table in key order.
  static void sort_tables(Value& value) {
    if (value.is_lone()) return;
    if (value.is_chain()) {
      sort_tables(value.packed_end());
      return;
    }
    if (value.is_table()) {
      value.as_table().sort_entries();
      for (TableEntry& entry : value.as_table()) sort_tables(entry.second);
    } else if (value.is_array()) {
      for (Value& element : value.as_array()) sort_tables(element);
    }
  }

  std::string_view source_;
  Value root_;
  TableRef section_ = &root_;  // the table the current section's lines go to
  std::vector<Value*> walk_;    // the tables of the path being packed
  std::vector<toml::Array> open_arrays_;
  std::vector<Value> open_inlines_;
  parse::KeyIndex index_;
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
