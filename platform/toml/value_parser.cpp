#include "platform/toml/value_parser.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/toml/document.hpp"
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
  ItemRef find_inline(InlineRef table, std::string_view name) const { return find(table, name); }
  static bool is_dotted_inline(ItemRef value) { return value->is_table() && (value->extra_ & kDotted) != 0; }
  static InlineRef as_inline(ItemRef value) { return value; }
  InlineRef add_dotted_inline(InlineRef table, const Key& key) { return add(table, key, Value(), kDotted); }
  void add_inline_leaf(InlineRef table, std::vector<Key>& path, Value value, std::size_t) {
    add(table, path.back(), std::move(value), 0);
  }

  // -- tables -------------------------------------------------------------
  TableRef root() { return &root_; }
  ItemRef find(TableRef table, std::string_view name) const {
    Table& entries = table->as_table();
    if (entries.size() <= kLinearLookup) {
      for (TableEntry& entry : entries) {
        if (entry.first == name) return &entry.second;
      }
      return nullptr;
    }
    const std::uint32_t id = id_of(*table);
    const std::uint32_t hash = hash_of(id, name);
    for (std::size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
      const Slot& probe = slots_[slot];
      if (probe.id == 0) return nullptr;
      if (probe.id == id && probe.hash == hash && entries.begin()[probe.position].first == name) {
        return &entries.begin()[probe.position].second;
      }
    }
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
  static void define(TableRef table, std::size_t, Span, Span, Span, const std::vector<Key>&, Span) {
    table->extra_ &= static_cast<std::uint8_t>(~kImplicit);
  }
  void add_leaf(TableRef table, std::vector<Key>& path, Value value, std::size_t) {
    add(table, path.back(), std::move(value), 0);
  }

  // -- the document -------------------------------------------------------
  static void byte_order_mark() {}
  std::shared_ptr<const std::string> source_for_error() const { return std::make_shared<const std::string>(source_); }
  Value finish(Span) {
    std::vector<Slot>().swap(slots_);
    sort_tables(root_);
    return std::move(root_);
  }

 private:
  // Marks of a table or an array while the text is read.
  static constexpr std::uint8_t kTable = 0x01;     // a table of headers or dotted keys
  static constexpr std::uint8_t kTables = 0x02;    // an array of tables
  static constexpr std::uint8_t kImplicit = 0x04;  // a table that only a longer header implies
  static constexpr std::uint8_t kDotted = 0x08;    // a table made (or grown) by dotted keys

  // Tables up to this size are searched along their entries; larger ones
  // through the index, so that a table of many keys parses in linear time.
  static constexpr std::size_t kLinearLookup = 8;

  // One entry of an indexed table: the table's number (never 0, which marks
  // a free slot), the entry's place in it, and the hash of both.
  struct Slot {
    std::uint32_t id = 0;
    std::uint32_t position = 0;
    std::uint32_t hash = 0;
  };

  // An indexed table's number, in the bytes a table value leaves free.
  static std::uint32_t id_of(const Value& table) {
    std::uint32_t id;
    std::memcpy(&id, table.raw_ + 8, sizeof(id));
    return id;
  }
  static void set_id(Value& table, std::uint32_t id) { std::memcpy(table.raw_ + 8, &id, sizeof(id)); }
  static std::uint32_t hash_of(std::uint32_t id, std::string_view name) {
    const std::size_t hash = std::hash<std::string_view>()(name) ^ (std::size_t{id} * 0x9E3779B97F4A7C15ULL);
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
  }

  Value* add(TableRef table, const Key& key, Value value, std::uint8_t marks) {
    Table& entries = table->as_table();
    Value& added = entries.append_unsorted(key.name(), std::move(value)).second;
    if (marks != 0) added.extra_ = marks;
    const std::size_t count = entries.size();
    if (count == kLinearLookup + 1) {
      set_id(*table, ++last_id_);
      for (std::size_t i = 0; i < count; ++i) index(last_id_, entries.begin()[i].first, i);
    } else if (count > kLinearLookup + 1) {
      index(id_of(*table), key.name(), count - 1);
    }
    return &added;
  }

  void index(std::uint32_t id, std::string_view name, std::size_t position) {
    if ((used_ + 1) * 2 > slots_.size()) {
      std::vector<Slot> old = std::move(slots_);
      slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
      for (const Slot& slot : old) {
        if (slot.id != 0) place(slot);
      }
    }
    place(Slot{id, static_cast<std::uint32_t>(position), hash_of(id, name)});
    used_ += 1;
  }
  void place(const Slot& slot) {
    std::size_t at = slot.hash & (slots_.size() - 1);
    while (slots_[at].id != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = slot;
  }

  // Puts the entries of every table in key order.
  static void sort_tables(Value& value) {
    if (value.is_table()) {
      value.as_table().sort_entries();
      for (TableEntry& entry : value.as_table()) sort_tables(entry.second);
    } else if (value.is_array()) {
      for (Value& element : value.as_array()) sort_tables(element);
    }
  }

  std::string_view source_;
  Value root_;
  std::vector<toml::Array> open_arrays_;
  std::vector<Value> open_inlines_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::uint32_t last_id_ = 0;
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
