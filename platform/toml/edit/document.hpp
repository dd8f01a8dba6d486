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
//
// A document may be parsed with a focus on some entries (see `Focus`): the
// statements of every other entry are then kept as verbatim runs of the text,
// and arrays as their text, which render as they were written and where they
// were written, and cost a few bytes a run instead of a model per key and
// value. Such a document is for editing the focused entries only.
//
// Parsed keys, values and decorations view one shared copy of the text
// instead of holding texts of their own (see text_store.hpp): texts come out
// as views, valid while the object they came from lives unchanged. A
// decoration becomes text of its own when it is asked for to be changed; read
// through a const object it comes out as a copy.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/toml/datetime.hpp"
#include "platform/toml/edit/boxed.hpp"
#include "platform/toml/edit/keyed_entries.hpp"
#include "platform/toml/edit/text_store.hpp"
#include "platform/toml/read_error.hpp"
#include "platform/toml/span.hpp"

namespace vorn::toml {
class Document;
}  // namespace vorn::toml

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

namespace detail {

// How a parsed key-value or header line ended; a line made by code ends in
// "\n".
enum class LineEnding : std::uint8_t { made, end_of_text, lf, crlf };

// A decoration as the text has it, viewing the store of the object that
// holds it, until it is asked for to be changed: from then on a `Decor` of
// its own.
class DecorSlot {
 public:
  std::optional<std::string_view> prefix() const { return owned_ ? view_of(owned_->prefix) : view_of(prefix_); }
  std::optional<std::string_view> suffix() const { return owned_ ? view_of(owned_->suffix) : view_of(suffix_); }
  Decor get() const { return owned_ ? *owned_ : Decor{text_of(prefix_), text_of(suffix_)}; }
  Decor& edit() {
    if (!owned_) owned_ = Boxed<Decor>(get());
    return *owned_;
  }

  // The parser's views; a view whose data is null is an absent text.
  void set_views(std::string_view prefix, std::string_view suffix) {
    prefix_ = prefix;
    suffix_ = suffix;
  }
  std::string_view prefix_view() const { return prefix_; }
  std::string_view suffix_view() const { return suffix_; }

 private:
  static std::optional<std::string_view> view_of(std::string_view text) {
    return text.data() != nullptr ? std::optional<std::string_view>(text) : std::nullopt;
  }
  static std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  }
  static std::optional<std::string> text_of(std::string_view text) {
    return text.data() != nullptr ? std::optional<std::string>(text) : std::nullopt;
  }

  std::string_view prefix_;
  std::string_view suffix_;
  Boxed<Decor> owned_;
};

}  // namespace detail

class Key {
 public:
  // A key made by code: written bare when it can be, else as a basic string.
  explicit Key(std::string name);
  Key(const Key&);
  Key(Key&&) noexcept;
  Key& operator=(const Key&);
  Key& operator=(Key&&) noexcept;
  ~Key();

  std::string_view name() const { return name_; }
  // The key as written in the text (bare, "basic" or 'literal').
  std::optional<std::string_view> repr() const;
  // What the key renders as: the written form, else the default form.
  std::string display_repr() const;

  Decor& leaf_decor() { return leaf_decor_.edit(); }
  Decor leaf_decor() const { return leaf_decor_.get(); }
  Decor& dotted_decor() { return dotted_decor_.edit(); }
  Decor dotted_decor() const { return dotted_decor_.get(); }

  std::optional<Span> span() const { return has_span_ ? std::optional<Span>(span_) : std::nullopt; }

 private:
  friend struct detail::Access;
  Key() = default;

  detail::StoreRef store_;  // what the name and the decorations view
  std::string_view name_;
  Span span_;
  detail::DecorSlot leaf_decor_;
  detail::DecorSlot dotted_decor_;

  // What a parsed key-value line keeps beside its last key, so that the entry
  // takes it along when it moves: the dotted keys written before it, the line's
  // place in the text, and its line ending.
  detail::Boxed<std::vector<Key>> written_parents_;
  std::size_t position_ = no_position;
  detail::LineEnding line_ending_ = detail::LineEnding::made;
  bool has_span_ = false;

  static constexpr std::size_t no_position = static_cast<std::size_t>(-1);
};

namespace detail {
// A run of statements kept as the text has them: key-value lines (among the
// lines of their table), whole sections (among the tables) or entries of an
// inline table with the commas between them (among its entries), in the
// place of the first statement's position.
struct Verbatim {
  std::size_t position;
  std::size_t start;
  std::size_t end;
  bool open_end;  // the last line has no line break: the text ends there
  // Of lines of a dotted table: where they render once the table loses its
  // places (see Focus::move_line_order).
  std::uint32_t rank = 0;
};
}  // namespace detail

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

  // Defined after Value, which must be complete for the vector's arithmetic.
  std::size_t size() const;
  bool empty() const;
  Value& operator[](std::size_t index);
  const Value& operator[](std::size_t index) const;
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
  // Takes every entry out, in order: emptying a table entry by entry would
  // move the rest up each time.
  std::vector<InlineEntry> take_entries();
  // Adds the entry at the end, or replaces the entry of the same name in its place.
  void insert(Key key, Value value);

  bool is_dotted() const { return dotted_; }
  void set_dotted(bool dotted) { dotted_ = dotted; }

  // Whether a focused parse kept entries of the table as text (see Focus):
  // the table holds more than its entries.
  bool holds_text() const { return verbatim_ && !verbatim_->empty(); }

  // Text between the last separator (or `{`) and `}`.
  const std::string& trailing() const { return trailing_; }
  bool trailing_comma() const { return trailing_comma_; }

 private:
  friend struct detail::Access;

  detail::KeyedEntries<InlineEntry> entries_;
  detail::Boxed<std::vector<detail::Verbatim>> verbatim_;  // entries a focused parse kept as text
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
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const { return kind_; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_inline_table() const { return kind_ == Kind::inline_table; }

  // The text of a string value (escapes decoded); none for other kinds.
  std::optional<std::string_view> as_string() const {
    return kind_ == Kind::string ? std::optional<std::string_view>(text_) : std::nullopt;
  }
  // The literal of an integer, float, boolean or date-time as written.
  std::string_view literal() const { return text_; }
  Array* as_array() { return array_.get(); }
  const Array* as_array() const { return array_.get(); }
  InlineTable* as_inline_table() { return table_.get(); }
  const InlineTable* as_inline_table() const { return table_.get(); }

  // For a string, the quoted form as written; none for a value made by code.
  std::optional<std::string_view> repr() const;

  Decor& decor() { return decor_.edit(); }
  Decor decor() const { return decor_.get(); }
  std::optional<Span> span() const { return has_span_ ? std::optional<Span>(span_) : std::nullopt; }

 private:
  friend struct detail::Access;
  explicit Value(Kind kind) : kind_(kind) {}

  detail::StoreRef store_;  // what the text and the decoration view
  std::string_view text_;   // string: decoded text; scalars: literal
  Span span_;
  detail::DecorSlot decor_;
  detail::Boxed<Array> array_;
  detail::Boxed<InlineTable> table_;
  Kind kind_;
  bool has_span_ = false;
  bool verbatim_ = false;  // an array, or a member's inline table, that a focused parse kept as its text
};

struct InlineEntry {
  Key key;
  Value value;
};

inline std::vector<InlineEntry> InlineTable::take_entries() { return entries_.take_all(); }

inline std::size_t Array::size() const { return values_.size(); }
inline bool Array::empty() const { return values_.empty(); }
inline Value& Array::operator[](std::size_t index) { return values_[index]; }
inline const Value& Array::operator[](std::size_t index) const { return values_[index]; }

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
  // Takes every entry out, in order (see InlineTable::take_entries).
  std::vector<TableEntry> take_entries();
  // Adds the entry at the end, or replaces the entry of the same name in its place.
  void insert(Key key, Item item);

  // The header decoration: text before the header line (blank lines and
  // comments) and after `]` on its line.
  Decor& decor() { return decor_.edit(); }
  Decor decor() const { return decor_.get(); }

  bool is_implicit() const { return implicit_; }
  void set_implicit(bool implicit) { implicit_ = implicit; }
  bool is_dotted() const { return dotted_; }
  void set_dotted(bool dotted) { dotted_ = dotted; }
  // The place of the header in the text; a table made by code has none.
  std::optional<std::size_t> position() const { return position_; }
  void set_position(std::optional<std::size_t> position) { position_ = position; }
  // The header's span, `[` to `]`.
  std::optional<Span> span() const { return has_span_ ? std::optional<Span>(span_) : std::nullopt; }

 private:
  friend struct detail::Access;

  detail::KeyedEntries<TableEntry> entries_;
  detail::StoreRef store_;  // what the decoration views
  detail::DecorSlot decor_;
  std::vector<Key> header_path_;  // the header's keys as written
  // Lines a focused parse kept as text: of the section, or of a dotted
  // table (see Focus).
  detail::Boxed<std::vector<detail::Verbatim>> verbatim_;
  std::optional<std::size_t> position_;
  Span span_;
  detail::LineEnding line_ending_ = detail::LineEnding::made;  // of the header line
  bool has_span_ = false;
  bool implicit_ = false;
  bool dotted_ = false;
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
  Item(Table table) : data_(detail::Boxed<Table>(std::move(table))) {}
  Item(ArrayOfTables array) : data_(std::move(array)) {}

  bool is_none() const { return std::holds_alternative<std::monostate>(data_); }
  bool is_value() const { return std::holds_alternative<Value>(data_); }
  bool is_table() const { return std::holds_alternative<detail::Boxed<Table>>(data_); }
  bool is_array_of_tables() const { return std::holds_alternative<ArrayOfTables>(data_); }
  bool is_inline_table() const { return is_value() && std::get<Value>(data_).is_inline_table(); }
  // A table or an inline table.
  bool is_table_like() const { return is_table() || is_inline_table(); }

  Value* as_value() { return std::get_if<Value>(&data_); }
  const Value* as_value() const { return std::get_if<Value>(&data_); }
  Table* as_table() { return is_table() ? std::get<detail::Boxed<Table>>(data_).get() : nullptr; }
  const Table* as_table() const { return is_table() ? std::get<detail::Boxed<Table>>(data_).get() : nullptr; }
  ArrayOfTables* as_array_of_tables() { return std::get_if<ArrayOfTables>(&data_); }
  const ArrayOfTables* as_array_of_tables() const { return std::get_if<ArrayOfTables>(&data_); }
  InlineTable* as_inline_table();
  const InlineTable* as_inline_table() const;

  // A table's header decoration or a value's decoration; none otherwise.
  Decor* decor();
  std::optional<Decor> decor() const;

 private:
  std::variant<std::monostate, Value, detail::Boxed<Table>, ArrayOfTables> data_;
};

struct TableEntry {
  Key key;
  Item item;
};

inline std::vector<TableEntry> Table::take_entries() { return entries_.take_all(); }

// Text that takes the place of a span of the parsed text wherever the
// document gives that text back as it was written: in statements and values
// a focused parse kept as text. `text` must outlive the document.
struct Splice {
  Span span;
  std::string_view text;
};

// What a focused parse models: the root entries in `names`, and of those
// (when `members` is not empty) only the entries named in `members`. A
// statement (a key-value line, or a header with its section) belongs to the
// entry its keys name: a root line or a header by its first key (and second,
// for a member), a line of a modeled root entry's own section by its first
// key, any other line by its section. Statements of the entries not modeled
// stay verbatim text. A modeled table that has entries not modeled holds one
// of them as an empty implied table, so that it is seen to have more than its
// members. Arrays are kept as their text: their elements are not modeled.
//
// A table without a header position (one made by code, or an implied table
// that an edit gave lines) renders after the table visited before it, and
// the tables of unmodeled entries are visited too: `anchors` names the
// unmodeled entries (of the root, or of a modeled root entry `parent`) whose
// last visited header such a table may follow (the last one before each
// modeled entry, and the last one of all), with that header's offset in the
// text. The parse keeps each as an empty implied table at that header's
// position. `of` finds them in the read tree of the same text.
//
// A member named `text_member` is modeled as an entry, but its own
// statements are kept as text: the lines of its header section, or its
// value where that is an inline table. The lines of a root entry's section
// below it (`m.x = 1`, `m.x.y = 2`) are kept as text among the lines of that
// dotted table (what they make below it is not modeled), so that they go
// wherever it goes. Splices (see
// Document::add_splices) then change what is in it. In the inline table of a
// modeled root entry, the entries that are no member are kept as text too.
//
// Where the caller moves the text member of root entry `move->from` under
// another root entry, `move` says so: its statements below the text member
// that stay text are given a splice that spells the first key as
// `move->spelling` (how the entry it moves under renders its key). Those are
// the sections of its tables (`[a.m.x]`), which keep their places; and, when
// the root entry is renamed in place (`in_place`: the caller puts it back
// under the new name), all the text member's lines in the root entry's own
// section, which stay there; and the root lines below the text member as
// `root_lines` says.
// Of the root entry `staying`, which stays where it is, the statements below
// the text member are kept as text: sections (`[a.m.x]`) and root lines
// (`a.m.x = 1`).
//
// Lines kept as text in the text member's table that moves lose their
// places with it, and then render entry by entry, as the table's own lines
// would (`m.a.x`, `m.a.y`, `m.b` for `m.a.x`, `m.b`, `m.a.y`).
// `move_line_order` gives, for each of them in the order of the text, its
// place in that order; empty where that is the order of the text.
//
// `model_limit` bounds what the parse models: the entries, the tables of
// arrays of tables and the keys written in modeled statements. A text that
// needs more is refused as it is read, before its model outgrows what the
// caller can afford.
struct Focus {
  struct Anchor {
    std::string parent;  // empty: a root entry
    std::string name;
    std::size_t header;
  };
  struct Move {
    std::string from;
    std::string spelling;
    bool in_place = false;
    // What becomes of the root lines below the text member (`a.m.x = 1`):
    // modeled; kept as text among the lines of its table, staying root lines
    // whose first key is spelled anew (where the entry is renamed in place,
    // or moves into one made by dotted keys); or kept so and moving into a
    // section (as `m.x = 1`, spelling the text member's key as its entry
    // does), for the lines that give it an entry.
    enum class RootLines { modeled, respelled, into_section };
    RootLines root_lines = RootLines::modeled;
  };
  std::vector<std::string> names;
  std::vector<std::string> members;
  std::vector<Anchor> anchors;
  std::string text_member;
  std::optional<Move> move;
  std::string staying;
  std::vector<std::uint32_t> move_line_order;
  std::size_t model_limit = static_cast<std::size_t>(-1);

  static Focus of(const toml::Document& tree, std::vector<std::string> names, std::vector<std::string> members);
};

class Document {
 public:
  // Parses a TOML 1.1 text; the error carries the span and the source text.
  static std::expected<Document, TomlReadError> parse(std::string_view text);
  // Parses a valid text with the focus on `focus.names` (see Focus): other
  // statements are not modeled, nor checked as closely, so the text must
  // be one that parses.
  static std::expected<Document, TomlReadError> parse(std::string_view text, const Focus& focus);

  Table& root() { return root_; }
  const Table& root() const { return root_; }

  // Text after the last key-value or header line: blank lines and comments.
  const std::string& trailing() const { return trailing_; }
  void set_trailing(std::string trailing) { trailing_ = std::move(trailing); }

  // Whether the text began with a UTF-8 byte-order mark, which the rendered
  // text then begins with too.
  bool has_byte_order_mark() const { return byte_order_mark_; }

  // Adds splices for the parsed text, in ascending order and apart from each
  // other and from those the document has, which apply wherever the document
  // renders that text as written.
  void add_splices(std::vector<Splice> splices);

  // The document as text: the parsed text itself where nothing was edited.
  std::string render() const;

 private:
  friend struct detail::Access;

  Table root_;
  std::string trailing_;
  detail::StoreRef store_;  // what the verbatim runs view
  std::vector<detail::Verbatim> verbatim_;  // sections a focused parse kept as text
  std::vector<Splice> splices_;
  std::size_t parsed_size_ = 0;  // what render reserves
  bool byte_order_mark_ = false;
};

}  // namespace vorn::toml::edit
