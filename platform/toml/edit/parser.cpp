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
using detail::Boxed;
using detail::DecorSlot;
using detail::LineEnding;
using detail::StoreRef;

// The editor model as the parser's tree. Handles are pointers into the
// model; a table's entries stay put while only that table's own entries
// change, which is all the parser does between two lookups. Keys, values and
// decorations view the store the text is parsed from.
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

  explicit EditTree(const StoreRef& store) : store_(store) {}

  // -- keys ---------------------------------------------------------------
  Key key(parse::TextOut& name, Span span) { return Access::make_key(store_, stable(name), span); }
  void dotted_decor(Key& key, Span prefix, Span suffix) { Access::dotted_decor(key).set_views(slice(prefix), slice(suffix)); }
  // The blanks before the first and after the last key become the path's
  // leaf decoration, kept on the last key.
  static void end_key_path(std::vector<Key>& keys) {
    DecorSlot& first = Access::dotted_decor(keys.front());
    DecorSlot& last = Access::dotted_decor(keys.back());
    const std::string_view prefix = first.prefix_view();
    const std::string_view suffix = last.suffix_view();
    first.set_views("", first.suffix_view());
    last.set_views(last.prefix_view(), "");
    Access::leaf_decor(keys.back()).set_views(prefix, suffix);
  }
  void leaf_prefix(Key& key, Span prefix) {
    DecorSlot& leaf = Access::leaf_decor(key);
    leaf.set_views(slice(prefix), leaf.suffix_view());
  }
  static void line_ending(Key& key, Span ending) { Access::line_ending(key) = line_ending_of(ending); }

  // -- values -------------------------------------------------------------
  static Value placeholder() { return Access::make_value(Value::Kind::boolean); }
  Value string(parse::TextOut& text, Span) { return Access::make_value(Value::Kind::string, store_, stable(text)); }
  Value scalar(parse::ScalarKind kind, std::string_view token) {
    static constexpr Value::Kind kinds[] = {Value::Kind::string, Value::Kind::integer, Value::Kind::floating,
                                            Value::Kind::boolean, Value::Kind::datetime};
    return Access::make_value(kinds[static_cast<int>(kind)], store_, token);
  }
  static void set_span(Value& value, Span span) { Access::set_span(value, span); }
  void value_decor(Value& value, Span prefix, Span suffix) {
    Access::set_decor_views(value, store_, slice(prefix), slice(suffix));
  }

  static Array new_array() { return Array(); }
  void trailing_array(Array& array, Span text) { Access::trailing(array) = slice(text); }
  static void trailing_comma_array(Array& array, bool comma) { Access::trailing_comma(array) = comma; }
  static void push_element(Array& array, Value element) { array.values().push_back(std::move(element)); }
  static Value array_value(Array array) { return Value(std::move(array)); }

  static Inline new_inline() { return Inline(); }
  static InlineRef inline_ref(Inline& table) { return &table; }
  void trailing_inline(Inline& table, Span text) { Access::trailing(table) = slice(text); }
  static void trailing_comma_inline(Inline& table, bool comma) { Access::trailing_comma(table) = comma; }
  static Value inline_value(Inline table) { return Value(std::move(table)); }
  static Value* find_inline(InlineRef table, std::string_view name) { return table->get(name); }
  static bool is_dotted_inline(const Value* value) { return value->is_inline_table() && value->as_inline_table()->is_dotted(); }
  static InlineRef as_inline(Value* value) { return value->as_inline_table(); }
  static InlineRef add_dotted_inline(InlineRef table, const Key& key) {
    InlineTable dotted;
    dotted.set_dotted(true);
    Access::push_entry(*table, key, Value(std::move(dotted)));
    return table->entries().back().value.as_inline_table();
  }
  static void add_inline_leaf(InlineRef table, std::vector<Key>& path, Value value, std::size_t position) {
    Key& leaf = take_leaf(path, position);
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
    return add_item(table, key, Item(std::move(dotted)))->as_table();
  }
  static ItemRef add_implied(TableRef table, const Key& key) {
    Table implied;
    implied.set_implicit(true);
    return add_item(table, key, Item(std::move(implied)));
  }
  static ItemRef add_table(TableRef table, const Key& key) { return add_item(table, key, Item(Table())); }
  static ItemRef add_array_of_tables(TableRef table, const Key& key) { return add_item(table, key, Item(ArrayOfTables())); }
  static TableRef append_table(ItemRef item) {
    std::vector<Table>& tables = item->as_array_of_tables()->tables();
    tables.emplace_back();
    return &tables.back();
  }
  TableRef define(TableRef table, std::size_t position, Span header, Span prefix, Span suffix, const std::vector<Key>& path,
                  Span ending) {
    table->set_implicit(false);
    table->set_position(position);
    Access::set_header(*table, store_, header, prefix, suffix, path, line_ending_of(ending));
    return table;
  }
  static void add_leaf(TableRef table, std::vector<Key>& path, Value value, std::size_t position) {
    Key& leaf = take_leaf(path, position);
    Access::push_entry(*table, std::move(leaf), Item(std::move(value)));
  }

  // -- the document -------------------------------------------------------
  // The document keeps the mark to render the text unchanged.
  void byte_order_mark() { Access::byte_order_mark(doc_) = true; }
  std::shared_ptr<const std::string> source_for_error() const { return std::make_shared<const std::string>(store_->text()); }
  Document finish(Span trailing) {
    Access::trailing(doc_) = slice(trailing);
    Access::parsed_size(doc_) = store_->text().size();
    return std::move(doc_);
  }

 private:
  std::string_view slice(Span span) const { return store_->at(span); }

  // A key or string: a view of the text where it is the text's bytes
  // unchanged, else of the decoded copy the store keeps.
  std::string_view stable(parse::TextOut& text) { return text.decoded() ? store_->keep(text.take()) : text.view(); }

  static LineEnding line_ending_of(Span ending) {
    switch (ending.end - ending.start) {
      case 0: return LineEnding::end_of_text;
      case 1: return LineEnding::lf;
      default: return LineEnding::crlf;
    }
  }

  // The last key of a key-value line, which takes along the keys written
  // before it (the parser is done with the path) and the line's place.
  static Key& take_leaf(std::vector<Key>& path, std::size_t position) {
    Key& leaf = path.back();
    if (path.size() > 1) {
      Access::written_parents(leaf) = Boxed<std::vector<Key>>(
          std::vector<Key>(std::make_move_iterator(path.begin()), std::make_move_iterator(path.end() - 1)));
    }
    Access::position(leaf) = position;
    return leaf;
  }

  static Item* add_item(TableRef table, const Key& key, Item item) {
    Access::push_entry(*table, key, std::move(item));
    return &table->entries().back().item;
  }

  StoreRef store_;
  Document doc_;
};

}  // namespace

std::expected<Document, TomlReadError> Document::parse(std::string_view text) {
  // Parsed from the store's copy, so that what the model views lives as
  // long as the model.
  const StoreRef store = detail::TextStore::hold(std::string(text));
  EditTree tree(store);
  return parse::Parser<EditTree>(store->text(), tree).run();
}

}  // namespace vorn::toml::edit
