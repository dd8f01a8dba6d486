// `Document::parse`: the shared parser building the format-keeping model.
//
// Every byte of the text lands in exactly one place of the model (a key, a
// value, a decoration, a line ending or the trailing text), which is what lets
// the renderer give the text back unchanged.

#include "platform/toml/edit/access.hpp"
#include "platform/toml/edit/document.hpp"
#include "platform/toml/parse/parser.hpp"

namespace vorn::toml::edit {
namespace {

using detail::Access;

// The editor model as the parser's tree. Handles are pointers into the
// model; a table's entries stay put while only that table's own entries
// change, which is all the parser does between two lookups.
class EditTree {
 public:
  using Result = Document;
  using Key = edit::Key;
  using Value = edit::Value;
  using Array = edit::Array;
  using Inline = edit::InlineTable;
  using InlineRef = edit::InlineTable*;
  using TableRef = edit::Table*;
  using ItemRef = edit::Item*;

  explicit EditTree(std::string_view source) : src_(source) {}

  // -- keys ---------------------------------------------------------------
  Key key(parse::TextOut& name, Span span) {
    Key key(name.take());
    Access::repr(key) = std::string(slice(span));
    Access::span(key) = span;
    return key;
  }
  void dotted_decor(Key& key, Span prefix, Span suffix) { key.dotted_decor() = Decor{std::string(slice(prefix)), std::string(slice(suffix))}; }
  // The blanks before the first and after the last key become the path's
  // leaf decoration, kept on the last key.
  static void end_key_path(std::vector<Key>& keys) {
    Decor leaf{keys.front().dotted_decor().prefix, keys.back().dotted_decor().suffix};
    keys.front().dotted_decor().prefix = "";
    keys.back().dotted_decor().suffix = "";
    keys.back().leaf_decor() = std::move(leaf);
  }
  void leaf_prefix(Key& key, Span prefix) { key.leaf_decor().prefix = std::string(slice(prefix)); }
  void line_ending(Key& key, Span ending) { Access::line_ending(key) = std::string(slice(ending)); }

  // -- values -------------------------------------------------------------
  static Value placeholder() { return Access::make_value(Value::Kind::boolean); }
  Value string(parse::TextOut& text, Span span) {
    Value out = Access::make_value(Value::Kind::string);
    Access::text(out) = text.take();
    Access::repr(out) = std::string(slice(span));
    return out;
  }
  static Value scalar(parse::ScalarKind kind, std::string_view token) {
    static constexpr Value::Kind kinds[] = {Value::Kind::string, Value::Kind::integer, Value::Kind::floating,
                                            Value::Kind::boolean, Value::Kind::datetime};
    Value out = Access::make_value(kinds[static_cast<int>(kind)]);
    Access::text(out) = std::string(token);
    return out;
  }
  static void set_span(Value& value, Span span) { Access::span(value) = span; }
  void value_decor(Value& value, Span prefix, Span suffix) {
    value.decor() = Decor{std::string(slice(prefix)), std::string(slice(suffix))};
  }

  static Array new_array() { return Array(); }
  void trailing_array(Array& array, Span text) { Access::trailing(array) = std::string(slice(text)); }
  static void trailing_comma_array(Array& array, bool comma) { Access::trailing_comma(array) = comma; }
  static void push_element(Array& array, Value element) { array.values().push_back(std::move(element)); }
  static Value array_value(Array array) { return Value(std::move(array)); }

  static Inline new_inline() { return Inline(); }
  static InlineRef inline_ref(Inline& table) { return &table; }
  void trailing_inline(Inline& table, Span text) { Access::trailing(table) = std::string(slice(text)); }
  static void trailing_comma_inline(Inline& table, bool comma) { Access::trailing_comma(table) = comma; }
  static Value inline_value(Inline table) { return Value(std::move(table)); }
  static Value* find_inline(InlineRef table, std::string_view name) { return table->get(name); }
  static bool is_dotted_inline(const Value* value) { return value->is_inline_table() && value->as_inline_table()->is_dotted(); }
  static InlineRef as_inline(Value* value) { return value->as_inline_table(); }
  static InlineRef add_dotted_inline(InlineRef table, const Key& key) {
    InlineTable dotted;
    dotted.set_dotted(true);
    Access::push_entry(*table, key, Value(std::move(dotted)));
    return table->get(key.name())->as_inline_table();
  }
  static void add_inline_leaf(InlineRef table, std::vector<Key>& path, Value value, std::size_t position) {
    Key& leaf = path.back();
    Access::written_parents(leaf).assign(path.begin(), path.end() - 1);
    Access::position(leaf) = position;
    Access::push_entry(*table, std::move(leaf), std::move(value));
  }

  // -- tables -------------------------------------------------------------
  TableRef root() { return &doc_.root(); }
  static ItemRef find(TableRef table, std::string_view name) { return table->get(name); }
  static bool is_table(ItemRef item) { return item->is_table(); }
  static bool is_array_of_tables(ItemRef item) { return item->is_array_of_tables(); }
  static bool is_implicit_table(ItemRef item) { return item->is_table() && item->as_table()->is_implicit(); }
  static bool is_dotted_table(ItemRef item) { return item->as_table()->is_dotted(); }
  static TableRef as_table(ItemRef item) { return item->as_table(); }
  static TableRef last_table(ItemRef item) { return &item->as_array_of_tables()->tables().back(); }
  static TableRef make_dotted(ItemRef item) {
    item->as_table()->set_dotted(true);
    return item->as_table();
  }
  static TableRef add_dotted(TableRef table, const Key& key) {
    Table dotted;
    dotted.set_implicit(true);
    dotted.set_dotted(true);
    Access::push_entry(*table, key, Item(std::move(dotted)));
    return table->get(key.name())->as_table();
  }
  static ItemRef add_implied(TableRef table, const Key& key) {
    Table implied;
    implied.set_implicit(true);
    Access::push_entry(*table, key, Item(std::move(implied)));
    return table->get(key.name());
  }
  static ItemRef add_table(TableRef table, const Key& key) {
    Access::push_entry(*table, key, Item(Table()));
    return table->get(key.name());
  }
  static ItemRef add_array_of_tables(TableRef table, const Key& key) {
    Access::push_entry(*table, key, Item(ArrayOfTables()));
    return table->get(key.name());
  }
  static TableRef append_table(ItemRef item) {
    std::vector<Table>& tables = item->as_array_of_tables()->tables();
    tables.emplace_back();
    return &tables.back();
  }
  void define(TableRef table, std::size_t position, Span header, Span prefix, Span suffix, const std::vector<Key>& path,
              Span ending) {
    table->set_implicit(false);
    table->set_position(position);
    table->decor() = Decor{std::string(slice(prefix)), std::string(slice(suffix))};
    Access::span(*table) = header;
    Access::header_path(*table) = path;
    Access::line_ending(*table) = std::string(slice(ending));
  }
  static void add_leaf(TableRef table, std::vector<Key>& path, Value value, std::size_t position) {
    Key& leaf = path.back();
    Access::written_parents(leaf).assign(path.begin(), path.end() - 1);
    Access::position(leaf) = position;
    Access::push_entry(*table, std::move(leaf), Item(std::move(value)));
  }

  // -- the document -------------------------------------------------------
  // The document keeps the mark to render the text unchanged.
  void byte_order_mark() { Access::byte_order_mark(doc_) = true; }
  std::shared_ptr<const std::string> source_for_error() const { return std::make_shared<const std::string>(src_); }
  Document finish(Span trailing) {
    Access::trailing(doc_) = std::string(slice(trailing));
    return std::move(doc_);
  }

 private:
  std::string_view slice(Span span) const { return src_.substr(span.start, span.end - span.start); }

  std::string_view src_;
  Document doc_;
};

}  // namespace

std::expected<Document, TomlReadError> Document::parse(std::string_view text) {
  EditTree tree(text);
  return parse::Parser<EditTree>(text, tree).run();
}

}  // namespace vorn::toml::edit
