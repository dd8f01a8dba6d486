// `Document::parse`: the shared parser building the format-keeping model.
//
// Every byte of the text lands in exactly one place of the model (a key, a
// value, a decoration, a line ending or the trailing text), which is what lets
// the renderer give the text back unchanged.

#include <algorithm>
#include <forward_list>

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

  EditTree(const StoreRef& store, const Focus* focus) : store_(store), focus_(focus) {
    Access::store(doc_) = store;
    section_ = &doc_.root();
    if (focus_ != nullptr && focus_->move) moved_spelling_ = store_->keep(focus_->move->spelling);
  }

  // -- keys ---------------------------------------------------------------
  Key key(parse::TextOut& name, Span span) {
    Key key = Access::make_key(store_, stable(name), span);
    if (focus_ != nullptr && inline_depth_ == 0) {
      if (path_keys_ == 0) {
        first_key_ = key.name();
        first_key_span_ = span;
      }
      if (path_keys_ == 1) second_key_ = key.name();
      ++path_keys_;
    } else if (focus_ != nullptr && inline_depth_ == 1) {
      if (inline_keys_ == 0) inline_first_key_ = key.name();
      ++inline_keys_;
    }
    return key;
  }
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
    if (focus_ == nullptr) return;
    if (inline_depth_ == 0) {
      // A key-value line's path: it is modeled or not from here on.
      statement_start_ = prefix.start;
      if (skip_section_) {
        skip_line_ = true;
      } else if (in_root_section_) {
        skip_line_ = !focused(first_key_) || (path_keys_ > 1 && !member(second_key_)) ||
                     (below_text_member() && staying(first_key_));
        skip_below_root_ = skip_line_ && focused(first_key_);
        leaf_text_ = !skip_line_ && moved(first_key_) && text_member(second_key_) &&
                     ((focus_->move->root_lines == Focus::Move::RootLines::respelled && path_keys_ >= 3) ||
                      (focus_->move->root_lines == Focus::Move::RootLines::into_section && path_keys_ == 3));
      } else {
        // The text member's lines stay in the section of an entry renamed in
        // place; elsewhere those that give it an entry go with it.
        skip_line_ = section_as_text_ ||
                     (section_holds_members_ && (!member(first_key_) || (section_renamed_ && text_member(first_key_))));
        leaf_text_ = !skip_line_ && section_holds_members_ && path_keys_ >= 2 && text_member(first_key_);
      }
      // The text member's value (`families = {`, `tenacity.families = {`),
      // or a root entry's (`tenacity = {`) that may hold it.
      const bool root_line = in_root_section_ && !skip_line_;
      value_as_text_ = !skip_line_ && ((root_line && path_keys_ == 2 && text_member(second_key_)) ||
                                       (section_holds_members_ && path_keys_ == 1 && text_member(first_key_)));
      root_entry_value_ = root_line && path_keys_ == 1;
    } else if (inline_depth_ == 1) {
      // In a root entry's inline table, an entry that is no member is never
      // looked into, and the text member's value is kept as text too.
      const bool modeled_table = root_entry_value_ && array_depth_ == 0;
      skip_inline_entry_ = modeled_table && !focus_->members.empty() && !member(inline_first_key_);
      inline_entry_start_ = prefix.start;
      value_as_text_ = modeled_table && inline_keys_ == 1 && text_member(inline_first_key_);
      inline_keys_ = 0;
    }
  }
  void line_ending(Key& key, Span ending) {
    Access::line_ending(key) = line_ending_of(ending);
    statement_end_ = ending;
  }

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
    value_end_ = suffix.end;
  }

  // A focused parse keeps arrays as their text: what is edited never looks
  // into one, and an array's elements would cost a model each.
  Array new_array() {
    if (focus_ != nullptr) ++array_depth_;
    value_as_text_ = false;
    return Array();
  }
  void trailing_array(Array& array, Span text) { Access::trailing(array) = slice(text); }
  static void trailing_comma_array(Array& array, bool comma) { Access::trailing_comma(array) = comma; }
  void push_element(Array& array, Value element) {
    if (!dropping()) [[likely]] array.values().push_back(std::move(element));
  }
  Value array_value(Array array) {
    Value value(std::move(array));
    if (focus_ != nullptr) {
      --array_depth_;
      Access::verbatim(value) = true;
    }
    return value;
  }

  Inline new_inline() {
    ++inline_depth_;
    if (value_as_text_ && !dropping()) text_inline_depth_ = inline_depth_;
    value_as_text_ = false;
    return Inline();
  }
  static InlineRef inline_ref(Inline& table) { return &table; }
  void trailing_inline(Inline& table, Span text) { Access::trailing(table) = slice(text); }
  static void trailing_comma_inline(Inline& table, bool comma) { Access::trailing_comma(table) = comma; }
  Value inline_value(Inline table) {
    Value value(std::move(table));
    if (inline_depth_ == text_inline_depth_) {
      Access::verbatim(value) = true;
      text_inline_depth_ = 0;
    }
    --inline_depth_;
    return value;
  }
  static Value* find_inline(InlineRef table, std::string_view name) { return table->get(name); }
  static bool is_dotted_inline(const Value* value) { return value->is_inline_table() && value->as_inline_table()->is_dotted(); }
  static InlineRef as_inline(Value* value) { return value->as_inline_table(); }
  InlineRef add_dotted_inline(InlineRef table, const Key& key) {
    if (skip_inline_entry_ && inline_depth_ == 1 && kept_entry_table_ == nullptr) [[unlikely]] {
      kept_entry_table_ = table;
    }
    if (dropping()) [[unlikely]] return &scratch_inline_;
    InlineTable dotted;
    dotted.set_dotted(true);
    ++modeled_;
    Access::push_entry(*table, key, Value(std::move(dotted)));
    return table->entries().back().value.as_inline_table();
  }
  void add_inline_leaf(InlineRef table, std::vector<Key>& path, Value value, std::size_t position) {
    if (skip_inline_entry_ && inline_depth_ == 1) [[unlikely]] {
      keep_inline_entry(kept_entry_table_ != nullptr ? *kept_entry_table_ : *table, position);
      return;
    }
    if (dropping()) [[unlikely]] return;
    Key& leaf = take_leaf(path, position);
    Access::push_entry(*table, std::move(leaf), std::move(value));
  }

  // -- tables -------------------------------------------------------------
  // Called first when a header is read (and once before the text): whether
  // the header's statement is modeled is known from here on.
  TableRef root() {
    if (focus_ != nullptr && path_keys_ > 0) {
      skip_header_ = !focused(first_key_) || (path_keys_ > 1 && !member(second_key_)) ||
                     (below_text_member() && (staying(first_key_) || moved(first_key_)));
      skip_below_root_ = skip_header_ && focused(first_key_);
    }
    return &doc_.root();
  }
  // An unmodeled statement finds nothing and adds nothing: what it would
  // add lands in the scratch table, which stays empty.
  ItemRef find(TableRef table, std::string_view name) { return skipping(table) ? nullptr : table->get(name); }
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
  TableRef add_dotted(TableRef table, const Key& key) {
    if (skipping(table)) [[unlikely]] return skipped(table, key)->as_table();
    Table dotted;
    dotted.set_implicit(true);
    dotted.set_dotted(true);
    return add_item(table, key, Item(std::move(dotted)))->as_table();
  }
  ItemRef add_implied(TableRef table, const Key& key) {
    if (skipping(table)) [[unlikely]] return skipped(table, key);
    Table implied;
    implied.set_implicit(true);
    return add_item(table, key, Item(std::move(implied)));
  }
  ItemRef add_table(TableRef table, const Key& key) {
    return skipping(table) ? skipped(table, key) : add_item(table, key, Item(Table()));
  }
  ItemRef add_array_of_tables(TableRef table, const Key& key) {
    return skipping(table) ? skipped(table, key) : add_item(table, key, Item(ArrayOfTables()));
  }
  TableRef append_table(ItemRef item) {
    if (item == &scratch_) [[unlikely]] return scratch_.as_table();
    std::vector<Table>& tables = item->as_array_of_tables()->tables();
    ++modeled_;
    tables.emplace_back();
    return &tables.back();
  }
  TableRef define(TableRef table, std::size_t position, Span header, Span prefix, Span suffix, const std::vector<Key>& path,
                  Span ending) {
    in_root_section_ = false;
    section_as_text_ = false;
    section_renamed_ = false;
    skip_section_ = skip_header_;
    skip_header_ = false;
    const bool made_root_entry = skip_below_root_;
    skip_below_root_ = false;
    if (skip_section_) [[unlikely]] {
      if (path.size() > 2 && moved(path[0].name()) && text_member(path[1].name())) splice_moved(*path[0].span());
      const bool anchor = place_anchor(header.start, position);
      keep_section(position, Span{prefix.start, ending.end}, ending, close_run_);
      close_run_ = anchor;
      end_statement(made_root_entry);
      return scratch_.as_table();
    }
    table->set_implicit(false);
    table->set_position(position);
    modeled_ += path.size();
    Access::set_header(*table, store_, header, prefix, suffix, path, line_ending_of(ending));
    section_ = table;
    section_holds_members_ = focus_ != nullptr && path.size() == 1 && root_entry_name(table) != nullptr;
    section_as_text_ = focus_ != nullptr && path.size() == 2 && text_member(path[1].name()) && focused(path[0].name());
    section_renamed_ = section_holds_members_ && moved_in_place(path[0].name());
    end_statement(true);
    return table;
  }
  void add_leaf(TableRef table, std::vector<Key>& path, Value value, std::size_t position) {
    if (leaf_text_) [[unlikely]] {
      // The line stays text among the lines of the text member's table, of
      // which it gives an entry, or an entry below one (not modeled).
      // A moved line whose place differs from the text's is a run of its own.
      std::vector<detail::Verbatim>& runs = Access::verbatim(*text_member_table()).ensure();
      const bool moved_line = moved(in_root_section_ ? first_key_ : root_entry_of_section());
      const std::vector<std::uint32_t>& order = focus_->move_line_order;
      keep_run(runs, position, Span{statement_start_, statement_end_.end}, statement_end_, moved_line && !order.empty());
      if (moved_line) {
        const auto rank = static_cast<std::uint32_t>(moved_lines_ < order.size() ? order[moved_lines_] : moved_lines_);
        if (runs.back().start == statement_start_) runs.back().rank = rank;
        ++moved_lines_;
      }
      if (in_root_section_ && focus_->move->root_lines == Focus::Move::RootLines::respelled) {
        splice_moved(first_key_span_);
      } else if (in_root_section_) {
        splice_into_section(path);
      }
      leaf_text_ = false;
      end_statement(true);
      return;
    }
    if (skip_line_) [[unlikely]] {
      if (root_entry_name(table) != nullptr) add_placeholder(*table, path.back().name());
      const Span text{statement_start_, statement_end_.end};
      if (skip_section_) keep_section(position, text, statement_end_, false);
      else keep_run(Access::verbatim(*section_).ensure(), position, text, statement_end_, false);
      skip_line_ = false;
      const bool made_root_entry = skip_below_root_;
      skip_below_root_ = false;
      end_statement(made_root_entry);
      return;
    }
    Key& leaf = take_leaf(path, position);
    Access::push_entry(*table, std::move(leaf), Item(std::move(value)));
    end_statement(true);
  }

  // Whether a focused parse has modeled more than its focus allows: the
  // parser then stops (see Focus::model_limit).
  bool exhausted() const { return focus_ != nullptr && modeled_ > focus_->model_limit; }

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
  // A focused parse keeps them aside until the statement is known to be
  // modeled, and keeps none for a statement known not to be.
  std::string_view stable(parse::TextOut& text) {
    if (!text.decoded()) return text.view();
    if (focus_ == nullptr) return store_->keep(text.take());
    if (dropping()) [[unlikely]] {
      scratch_text_ = text.take();
      return scratch_text_;
    }
    return pending_.emplace_front(text.take());
  }

  bool focused(std::string_view name) const {
    return std::find(focus_->names.begin(), focus_->names.end(), name) != focus_->names.end();
  }
  bool text_member(std::string_view name) const { return !focus_->text_member.empty() && name == focus_->text_member; }
  // Whether the root statement being read is below a text member.
  bool below_text_member() const { return path_keys_ > 2 && text_member(second_key_); }
  bool staying(std::string_view name) const { return !focus_->staying.empty() && name == focus_->staying; }
  bool moved(std::string_view name) const { return focus_->move && name == focus_->move->from; }
  bool moved_in_place(std::string_view name) const { return moved(name) && focus_->move->in_place; }
  // A statement kept as text that moves with the text member spells the
  // first key of its path as the entry it moves under.
  void splice_moved(Span first_key) { Access::splices(doc_).push_back(Splice{first_key, moved_spelling_}); }
  // A root line `a.m.x = 1` moving into a section renders as `m.x = 1`,
  // with the key of `m` as its entry spells it (and the blanks after it).
  void splice_into_section(const std::vector<Key>& path) {
    if (into_section_spelling_.data() == nullptr) {
      const Key& member = *doc_.root().get(first_key_)->as_table()->key(focus_->text_member);
      into_section_spelling_ = store_->keep(
          member.display_repr() + std::string(Access::dotted_decor(member).suffix().value_or("")) + ".");
    }
    const Key& written = path[1];
    const std::size_t end = written.span()->end + Access::dotted_decor(written).suffix_view().size() + 1;
    Access::splices(doc_).push_back(Splice{Span{first_key_span_.start, end}, into_section_spelling_});
  }
  bool member(std::string_view name) const {
    return focus_->members.empty() || std::find(focus_->members.begin(), focus_->members.end(), name) != focus_->members.end();
  }
  // Whether what an unmodeled statement does to `table` is skipped: all of
  // it, or (for a member of a modeled root entry) all but finding the entry;
  // or, for a line kept as text in the text member's table, what it does
  // below that table.
  bool skipping(TableRef table) {
    if (leaf_text_) [[unlikely]] return table == text_member_table() || table == scratch_.as_table();
    return (skip_header_ || skip_line_) && !(skip_below_root_ && table == &doc_.root());
  }
  // The name of the root entry whose section is being read.
  std::string_view root_entry_of_section() {
    const std::string* name = root_entry_name(section_);
    return name != nullptr ? std::string_view(*name) : std::string_view();
  }
  // The text member's table in the root entry whose line is being read (a
  // line kept as text, which made it).
  Table* text_member_table() {
    Table* entry = section_;
    if (in_root_section_) {
      Item* item = doc_.root().get(first_key_);
      entry = item != nullptr ? item->as_table() : nullptr;
    }
    Item* member = entry != nullptr ? entry->get(focus_->text_member) : nullptr;
    return member != nullptr ? member->as_table() : nullptr;
  }
  // The name of the modeled root entry whose table this is, if it is one.
  const std::string* root_entry_name(const Table* table) {
    if (focus_->members.empty()) return nullptr;
    for (const std::string& name : focus_->names) {
      const Item* item = doc_.root().get(name);
      if (item != nullptr && item->as_table() == table) return &name;
    }
    return nullptr;
  }
  // Whether the values being read are dropped: those of an unmodeled line or
  // inline entry, and the elements of an array or inline table kept as text.
  bool dropping() const {
    return skip_line_ || leaf_text_ || skip_inline_entry_ || array_depth_ > 0 || text_inline_depth_ > 0;
  }

  // An entry of an inline table kept as text joins the run it follows (with
  // the comma between them), or starts a run.
  void keep_inline_entry(InlineTable& table, std::size_t position) {
    std::vector<detail::Verbatim>& runs = Access::verbatim(table).ensure();
    const std::string_view text = store_->text();
    if (!runs.empty() && runs.back().end + 1 == inline_entry_start_ && text[runs.back().end] == ',') {
      runs.back().end = value_end_;
    } else {
      runs.push_back(detail::Verbatim{position, inline_entry_start_, value_end_, false});
    }
    skip_inline_entry_ = false;
    kept_entry_table_ = nullptr;
  }

  // The statement's decoded texts are kept where something modeled views
  // them (`kept`): a modeled statement, or one that made a modeled root
  // entry, whose key views the statement's first key.
  void end_statement(bool kept) {
    if (focus_ == nullptr) return;
    if (kept) store_->adopt(pending_);
    else pending_.clear();
    path_keys_ = 0;
  }

  // What an unmodeled statement adds: nothing but the placeholders that
  // stand for what the model leaves out (see Focus). A modeled root entry
  // keeps its first unmodeled entry, and anchors are kept where they are met.
  ItemRef skipped(TableRef table, const Key& key) {
    if (table == &doc_.root()) {
      add_anchor("", *table, key.name());
    } else if (const std::string* parent = root_entry_name(table)) {
      add_placeholder(*table, key.name());
      add_anchor(*parent, *table, key.name());
    }
    return &scratch_;
  }

  void add_anchor(std::string_view parent, Table& table, std::string_view name) {
    for (const Focus::Anchor& anchor : focus_->anchors) {
      if (anchor.parent == parent && anchor.name == name) add_placeholder(table, name, true);
    }
  }

  // An empty implied table named `name`, which renders nothing; a table
  // keeps one for its unmodeled entries, apart from anchors and the text
  // member (a member, whose entry must be there).
  void add_placeholder(Table& table, std::string_view name, bool anchor = false) {
    if (table.contains(name)) return;
    if (!anchor && !text_member(name)) {
      if (std::find(holding_placeholder_.begin(), holding_placeholder_.end(), &table) != holding_placeholder_.end()) return;
      holding_placeholder_.push_back(&table);
    }
    Table placeholder;
    placeholder.set_implicit(true);
    ++modeled_;
    Access::push_entry(table, Key(std::string(name)), Item(std::move(placeholder)));
  }

  // Gives the anchor whose header this is the header's position.
  bool place_anchor(std::size_t header, std::size_t position) {
    for (const Focus::Anchor& anchor : focus_->anchors) {
      if (anchor.header != header) continue;
      Table* table = &doc_.root();
      if (!anchor.parent.empty()) {
        Item* parent = table->get(anchor.parent);
        table = parent != nullptr ? parent->as_table() : nullptr;
      }
      Item* item = table != nullptr ? table->get(anchor.name) : nullptr;
      if (item != nullptr && item->is_table()) item->as_table()->set_position(position);
      return true;
    }
    return false;
  }

  // Adds a statement to the run it follows, or starts a run.
  static void keep_run(std::vector<detail::Verbatim>& runs, std::size_t position, Span text, Span ending, bool new_run) {
    const bool open_end = ending.end == ending.start;
    if (!new_run && !runs.empty() && runs.back().end == text.start) {
      runs.back().end = text.end;
      runs.back().open_end = open_end;
      return;
    }
    runs.push_back(detail::Verbatim{position, text.start, text.end, open_end, 0});
  }
  // A run of sections ends with an anchor's, so that a table placed after
  // that header renders right after its section.
  void keep_section(std::size_t position, Span text, Span ending, bool new_run) {
    keep_run(Access::verbatim(doc_), position, text, ending, new_run);
  }

  static LineEnding line_ending_of(Span ending) {
    switch (ending.end - ending.start) {
      case 0: return LineEnding::end_of_text;
      case 1: return LineEnding::lf;
      default: return LineEnding::crlf;
    }
  }

  // The last key of a key-value line, which takes along the keys written
  // before it (the parser is done with the path) and the line's place.
  Key& take_leaf(std::vector<Key>& path, std::size_t position) {
    modeled_ += path.size();
    Key& leaf = path.back();
    if (path.size() > 1) {
      Access::written_parents(leaf) = Boxed<std::vector<Key>>(
          std::vector<Key>(std::make_move_iterator(path.begin()), std::make_move_iterator(path.end() - 1)));
    }
    Access::position(leaf) = position;
    return leaf;
  }

  Item* add_item(TableRef table, const Key& key, Item item) {
    ++modeled_;
    Access::push_entry(*table, key, std::move(item));
    return &table->entries().back().item;
  }

  StoreRef store_;
  Document doc_;

  // A focused parse: where the statement being read stands.
  const Focus* focus_;
  std::string_view first_key_;  // the first two keys of the statement's path
  Span first_key_span_;
  std::string_view second_key_;
  std::string_view moved_spelling_;  // of Focus::move, in the store
  std::string_view into_section_spelling_;  // see splice_into_section
  std::size_t path_keys_ = 0;
  std::size_t inline_depth_ = 0;
  std::size_t array_depth_ = 0;
  bool in_root_section_ = true;
  bool skip_header_ = false;
  bool skip_section_ = false;
  bool skip_line_ = false;
  bool skip_below_root_ = false;  // the statement is a member's of a modeled root entry
  bool section_holds_members_ = false;  // the section is a modeled root entry's
  bool section_as_text_ = false;        // the section is the text member's: its lines are kept as text
  bool section_renamed_ = false;        // the section is that of a root entry renamed in place
  bool root_entry_value_ = false;       // the line gives a modeled root entry its value
  bool value_as_text_ = false;          // the value being read is the text member's
  std::string_view inline_first_key_;   // the first key of a key path in a root entry's inline table
  std::size_t inline_keys_ = 0;
  std::size_t text_inline_depth_ = 0;   // the depth of the inline table kept as text
  bool skip_inline_entry_ = false;      // the entry of a root entry's inline table is kept as text
  bool leaf_text_ = false;              // the line gives the text member an entry and is kept as text
  std::size_t moved_lines_ = 0;         // of those, the lines of the moved root entry so far
  std::size_t modeled_ = 0;             // entries, tables and keys modeled so far
  std::size_t inline_entry_start_ = 0;
  InlineTable* kept_entry_table_ = nullptr;  // the table of a dotted entry kept as text
  std::size_t value_end_ = 0;                // the end of the last value read, with its decoration
  TableRef section_ = nullptr;          // the modeled section's table
  std::vector<const Table*> holding_placeholder_;
  bool close_run_ = false;
  std::size_t statement_start_ = 0;
  Span statement_end_;
  std::forward_list<std::string> pending_;  // decoded texts of the statement
  std::string scratch_text_;
  Item scratch_{Table()};
  InlineTable scratch_inline_;
};

}  // namespace

namespace {
std::expected<Document, TomlReadError> parse_with(std::string_view text, const Focus* focus) {
  // Parsed from the store's copy, so that what the model views lives as
  // long as the model.
  const StoreRef store = detail::TextStore::hold(std::string(text));
  EditTree tree(store, focus);
  return parse::Parser<EditTree>(store->text(), tree).run();
}
}  // namespace

std::expected<Document, TomlReadError> Document::parse(std::string_view text) { return parse_with(text, nullptr); }

std::expected<Document, TomlReadError> Document::parse(std::string_view text, const Focus& focus) {
  return parse_with(text, &focus);
}

}  // namespace vorn::toml::edit
