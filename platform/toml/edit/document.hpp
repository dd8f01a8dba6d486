#pragma once
// The format-keeping TOML document: a parsed text that renders back to the
// same bytes, and that can be edited without disturbing what was not edited.
//
// The model follows the text's structure:
// - a `Document` holds the root `Table` and the trailing text after the last
//   line that holds a key or a header;
// - a `Table` is a header table (`[a]`), an element of an array of tables
//   (`[[a]]`), a table made by dotted keys (`a.b = 1`, `is_dotted`) or one
//   that only a longer header implies (`[a.b]` implies `a`, `is_implicit`);
// - an `Item` is what a table entry holds: a `Value`, a `Table` or an
//   `ArrayOfTables`; a `Value` is a scalar, an `Array` or an `InlineTable`;
// - a `Key` keeps its spelling and two decorations: the leaf decoration around
//   the whole key path when the key ends it (before a key-value line's key: the
//   blank lines, comments and indentation; after it: the blanks before `=`),
//   and the dotted decoration around the key as one part of a dotted path;
// - a `Decor` is the text before and after a value, a key or a table header
//   (blanks and comments); an absent prefix or suffix renders as the default
//   for its place, which is how new items get their blanks.
//
// Header tables render in the order of their headers; a table inserted by code
// has no header position and renders after the table visited before it. New
// entries render after the entries that were parsed.
//
// Tables visit their entries in the order they were inserted (the order of the
// text for a parsed document). Spans are byte ranges in the parsed text; items
// made by code have none.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/toml/datetime.hpp"
#include "platform/toml/edit/keyed_entries.hpp"
#include "platform/toml/read_error.hpp"
#include "platform/toml/span.hpp"

namespace vorn::toml::edit {

namespace detail {
struct Access;
}  // namespace detail

struct Decor {
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;

  // Back to the defaults of the place where the decorated item is rendered.
  void clear() {
    prefix.reset();
    suffix.reset();
  }
  friend bool operator==(const Decor&, const Decor&) = default;
};

class Key {
 public:
  // A key made by code: written bare when it can be, else as a basic string.
  explicit Key(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  // The key as written in the text (bare, "basic" or 'literal').
  const std::optional<std::string>& repr() const { return repr_; }
  // What the key renders as: the written form, else the default form.
  std::string display_repr() const;

  Decor& leaf_decor() { return leaf_decor_; }
  const Decor& leaf_decor() const { return leaf_decor_; }
  Decor& dotted_decor() { return dotted_decor_; }
  const Decor& dotted_decor() const { return dotted_decor_; }

  const std::optional<Span>& span() const { return span_; }

 private:
  friend struct detail::Access;

  std::string name_;
  std::optional<std::string> repr_;
  Decor leaf_decor_;
  Decor dotted_decor_;
  std::optional<Span> span_;

  // What a parsed key-value line keeps beside its last key, so that the entry
  // takes it along when it moves: the dotted keys written before it, the line's
  // place in the text, and its line ending ("" on a last line without one).
  std::vector<Key> written_parents_;
  std::optional<std::size_t> position_;
  std::optional<std::string> line_ending_;
};

class Value;
struct InlineEntry;

// An inline array: `[1, 2, 3]`. Each element's decor holds the blanks,
// comments and line breaks around it.
class Array {
 public:
  Array();
  Array(const Array&);
  Array(Array&&) noexcept;
  Array& operator=(const Array&);
  Array& operator=(Array&&) noexcept;
  ~Array();

  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  Value& operator[](std::size_t index) { return values_[index]; }
  const Value& operator[](std::size_t index) const { return values_[index]; }
  std::vector<Value>& values() { return values_; }
  const std::vector<Value>& values() const { return values_; }

  // Text between the last separator (or `[`) and `]`.
  const std::string& trailing() const { return trailing_; }
  bool trailing_comma() const { return trailing_comma_; }

 private:
  friend struct detail::Access;

  std::vector<Value> values_;
  std::string trailing_;
  bool trailing_comma_ = false;
};

// An inline table: `{ a = 1, b.c = 2 }`. Dotted keys inside it make inline
// tables marked dotted, whose entries render in the parent's braces.
class InlineTable {
 public:
  InlineTable();
  InlineTable(const InlineTable&);
  InlineTable(InlineTable&&) noexcept;
  InlineTable& operator=(const InlineTable&);
  InlineTable& operator=(InlineTable&&) noexcept;
  ~InlineTable();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return entries_.find(key) != nullptr; }
  Value* get(std::string_view key);
  const Value* get(std::string_view key) const;
  Key* key(std::string_view key);
  const Key* key(std::string_view key) const;
  std::vector<InlineEntry>& entries() { return entries_.entries(); }
  const std::vector<InlineEntry>& entries() const { return entries_.entries(); }

  // Takes the entry out, with its key's formatting.
  std::optional<InlineEntry> remove(std::string_view key);
  // Adds the entry at the end, or replaces the entry of the same name in its place.
  void insert(Key key, Value value);

  bool is_dotted() const { return dotted_; }
  void set_dotted(bool dotted) { dotted_ = dotted; }

  // Text between the last separator (or `{`) and `}`.
  const std::string& trailing() const { return trailing_; }
  bool trailing_comma() const { return trailing_comma_; }

 private:
  friend struct detail::Access;

  detail::KeyedEntries<InlineEntry> entries_;
  std::string trailing_;
  bool trailing_comma_ = false;
  bool dotted_ = false;
};

class Value {
 public:
  enum class Kind { string, integer, floating, boolean, datetime, array, inline_table };

  // A string value, written as a basic string ("...").
  static Value string(std::string text);
  explicit Value(Array array);
  explicit Value(InlineTable table);

  Kind kind() const { return kind_; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_inline_table() const { return kind_ == Kind::inline_table; }

  // The text of a string value (escapes decoded); null for other kinds.
  const std::string* as_string() const { return kind_ == Kind::string ? &text_ : nullptr; }
  // The literal of an integer, float, boolean or date-time as written.
  std::string_view literal() const { return text_; }
  Array* as_array() { return std::get_if<Array>(&container_); }
  const Array* as_array() const { return std::get_if<Array>(&container_); }
  InlineTable* as_inline_table() { return std::get_if<InlineTable>(&container_); }
  const InlineTable* as_inline_table() const { return std::get_if<InlineTable>(&container_); }

  // For a string, the quoted form as written; empty for a value made by code.
  const std::optional<std::string>& repr() const { return repr_; }

  Decor& decor() { return decor_; }
  const Decor& decor() const { return decor_; }
  const std::optional<Span>& span() const { return span_; }

 private:
  friend struct detail::Access;
  explicit Value(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;                  // string: decoded text; scalars: literal
  std::optional<std::string> repr_;   // string as written, quotes included
  std::variant<std::monostate, Array, InlineTable> container_;
  Decor decor_;
  std::optional<Span> span_;
};

struct InlineEntry {
  Key key;
  Value value;
};

class Table;
class ArrayOfTables;
class Item;
struct TableEntry;

class Table {
 public:
  Table();
  Table(const Table&);
  Table(Table&&) noexcept;
  Table& operator=(const Table&);
  Table& operator=(Table&&) noexcept;
  ~Table();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return entries_.find(key) != nullptr; }
  Item* get(std::string_view key);
  const Item* get(std::string_view key) const;
  Key* key(std::string_view key);
  const Key* key(std::string_view key) const;
  std::vector<TableEntry>& entries() { return entries_.entries(); }
  const std::vector<TableEntry>& entries() const { return entries_.entries(); }

  // Takes the entry out, with its key's formatting (and, for a key-value line,
  // its comments and line ending, which live in the key and value decor).
  std::optional<TableEntry> remove(std::string_view key);
  // Adds the entry at the end, or replaces the entry of the same name in its place.
  void insert(Key key, Item item);

  // The header decoration: text before the header line (blank lines and
  // comments) and after `]` on its line.
  Decor& decor() { return decor_; }
  const Decor& decor() const { return decor_; }

  bool is_implicit() const { return implicit_; }
  void set_implicit(bool implicit) { implicit_ = implicit; }
  bool is_dotted() const { return dotted_; }
  void set_dotted(bool dotted) { dotted_ = dotted; }
  // The place of the header in the text; a table made by code has none.
  std::optional<std::size_t> position() const { return position_; }
  void set_position(std::optional<std::size_t> position) { position_ = position; }
  // The header's span, `[` to `]`.
  const std::optional<Span>& span() const { return span_; }

 private:
  friend struct detail::Access;

  detail::KeyedEntries<TableEntry> entries_;
  Decor decor_;
  bool implicit_ = false;
  bool dotted_ = false;
  std::optional<std::size_t> position_;
  std::optional<Span> span_;
  std::vector<Key> header_path_;            // the header's keys as written
  std::optional<std::string> line_ending_;  // of the header line
};

class ArrayOfTables {
 public:
  std::size_t size() const { return tables_.size(); }
  bool empty() const { return tables_.empty(); }
  Table& operator[](std::size_t index) { return tables_[index]; }
  const Table& operator[](std::size_t index) const { return tables_[index]; }
  std::vector<Table>& tables() { return tables_; }
  const std::vector<Table>& tables() const { return tables_; }

 private:
  std::vector<Table> tables_;
};

class Item {
 public:
  Item() = default;  // no item
  Item(Value value) : data_(std::move(value)) {}
  Item(Table table) : data_(std::move(table)) {}
  Item(ArrayOfTables array) : data_(std::move(array)) {}

  bool is_none() const { return std::holds_alternative<std::monostate>(data_); }
  bool is_value() const { return std::holds_alternative<Value>(data_); }
  bool is_table() const { return std::holds_alternative<Table>(data_); }
  bool is_array_of_tables() const { return std::holds_alternative<ArrayOfTables>(data_); }
  bool is_inline_table() const { return is_value() && std::get<Value>(data_).is_inline_table(); }
  // A table or an inline table.
  bool is_table_like() const { return is_table() || is_inline_table(); }

  Value* as_value() { return std::get_if<Value>(&data_); }
  const Value* as_value() const { return std::get_if<Value>(&data_); }
  Table* as_table() { return std::get_if<Table>(&data_); }
  const Table* as_table() const { return std::get_if<Table>(&data_); }
  ArrayOfTables* as_array_of_tables() { return std::get_if<ArrayOfTables>(&data_); }
  const ArrayOfTables* as_array_of_tables() const { return std::get_if<ArrayOfTables>(&data_); }
  InlineTable* as_inline_table();
  const InlineTable* as_inline_table() const;

  // A table's header decoration or a value's decoration; null otherwise.
  Decor* decor();
  const Decor* decor() const;

 private:
  std::variant<std::monostate, Value, Table, ArrayOfTables> data_;
};

struct TableEntry {
  Key key;
  Item item;
};

class Document {
 public:
  // Parses a TOML 1.1 text; the error carries the span and the source text.
  static std::expected<Document, TomlReadError> parse(std::string_view text);

  Table& root() { return root_; }
  const Table& root() const { return root_; }

  // Text after the last key-value or header line: blank lines and comments.
  const std::string& trailing() const { return trailing_; }
  void set_trailing(std::string trailing) { trailing_ = std::move(trailing); }

  // Whether the text began with a UTF-8 byte-order mark, which the rendered
  // text then begins with too.
  bool has_byte_order_mark() const { return byte_order_mark_; }

  // The document as text: the parsed text itself where nothing was edited.
  std::string render() const;

 private:
  friend struct detail::Access;

  Table root_;
  std::string trailing_;
  bool byte_order_mark_ = false;
};

}  // namespace vorn::toml::edit
