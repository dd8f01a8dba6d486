/*
 * Implements the editor model's out-of-line members and the anchors a Focus takes from the read
 * tree. Code-made entries enter tables and inline tables through insert_entry. It first clears the
 * line positions of the new key and of any dotted entries under it, then either takes the place of
 * a same-named entry or appends. Focus::of walks the read tree, using key offsets to tell which
 * entry with a header was made last before each modeled entry. add_splices keeps the document's
 * splices ordered by start offset.
 */
#include "platform/toml/edit/document.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/toml/document.hpp"
#include "platform/toml/edit/access.hpp"
#include "platform/toml/syntax.hpp"

namespace vorn::toml::edit {
namespace detail {

std::string basic_string_repr(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) fmt::format_to(std::back_inserter(out), "\\u{:04X}", static_cast<unsigned>(c));
        else out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

void Access::push_entry(InlineTable& table, Key key, Value value) {
  table.entries_.push(InlineEntry{std::move(key), std::move(value)});
}

void Access::push_entry(Table& table, Key key, Item item) {
  table.entries_.push(TableEntry{std::move(key), std::move(item)});
}

}  // namespace detail

namespace {

// An entry inserted by code renders after the parsed entries, in insertion
// order: its key-value lines (those of dotted tables included, which render in
// the receiving table's body) forget their places in the text. Header tables
// keep theirs, and with them where they render.
void forget_line_places(Value& value);

// Reached only for an inline table made by dotted keys. Every key loses its position, and nested
// dotted tables are walked the same way.
void forget_line_places(InlineTable& table) {
  for (InlineEntry& entry : table.entries()) {
    detail::Access::position(entry.key) = detail::Access::no_position;
    forget_line_places(entry.value);
  }
}

void forget_line_places(Value& value) {
  // Braced inline tables and all other values keep their inner positions; only a dotted inline
  // table is walked.
  if (InlineTable* table = value.as_inline_table(); table != nullptr && table->is_dotted()) forget_line_places(*table);
}

// Every key loses its place, but only dotted child tables are walked. Header tables keep their
// positions, as the comment above this group says.
void forget_line_places(Table& table) {
  for (TableEntry& entry : table.entries()) {
    detail::Access::position(entry.key) = detail::Access::no_position;
    if (Table* child = entry.item.as_table(); child != nullptr && child->is_dotted()) forget_line_places(*child);
    else if (Value* value = entry.item.as_value()) forget_line_places(*value);
  }
  // The table's kept verbatim runs, if it has any, lose their positions too.
  if (std::vector<detail::Verbatim>* runs = detail::Access::verbatim(table).get()) {
    for (detail::Verbatim& run : *runs) run.position = detail::Access::no_position;
  }
}

void forget_line_places(Key& key, Item& item) {
  detail::Access::position(key) = detail::Access::no_position;
  if (Table* table = item.as_table(); table != nullptr && table->is_dotted()) forget_line_places(*table);
  else if (Value* value = item.as_value()) forget_line_places(*value);
}

void forget_line_places(Key& key, Value& value) {
  detail::Access::position(key) = detail::Access::no_position;
  forget_line_places(value);
}

// Adds the entry at the end, or puts it in the place of the entry of the same
// name, where it also takes that entry's place in the text.
template <class Entry, class Content>
void insert_entry(detail::KeyedEntries<Entry>& entries, Key key, Content content) {
  // Positions are cleared before the lookup, so a replacing key then takes the replaced key's
  // position on the next line. A new key keeps no_position and renders after the parsed entries.
  forget_line_places(key, content);
  if (Entry* replaced = entries.find(key.name())) {
    detail::Access::position(key) = detail::Access::position(replaced->key);
    entries.replace(*replaced, Entry{std::move(key), std::move(content)});
    return;
  }
  entries.push(Entry{std::move(key), std::move(content)});
}

}  // namespace

// name_ is read from store_, so store_ must stay declared before name_.
Key::Key(std::string name) : store_(detail::TextStore::hold(std::move(name))), name_(store_->text()) {}
Key::Key(const Key&) = default;
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(const Key&) = default;
Key& Key::operator=(Key&&) noexcept = default;
Key::~Key() = default;

std::optional<std::string_view> Key::repr() const {
  if (!has_span_) return std::nullopt;
  return store_->at(span_);
}

// A parsed key keeps its written form. A key made by code prints bare when is_bare_key allows it
// (port) and otherwise as a basic string ("a b").
std::string Key::display_repr() const {
  if (const auto written = repr()) return std::string(*written);
  return is_bare_key(name_) ? std::string(name_) : detail::basic_string_repr(name_);
}

Array::Array() = default;
Array::Array(const Array&) = default;
Array::Array(Array&&) noexcept = default;
Array& Array::operator=(const Array&) = default;
Array& Array::operator=(Array&&) noexcept = default;
Array::~Array() = default;

InlineTable::InlineTable() = default;
InlineTable::InlineTable(const InlineTable&) = default;
InlineTable::InlineTable(InlineTable&&) noexcept = default;
InlineTable& InlineTable::operator=(const InlineTable&) = default;
InlineTable& InlineTable::operator=(InlineTable&&) noexcept = default;
InlineTable::~InlineTable() = default;

Value* InlineTable::get(std::string_view key) { return entries_.member(key, &InlineEntry::value); }
const Value* InlineTable::get(std::string_view key) const { return entries_.member(key, &InlineEntry::value); }
Key* InlineTable::key(std::string_view key) { return entries_.member(key, &InlineEntry::key); }
const Key* InlineTable::key(std::string_view key) const { return entries_.member(key, &InlineEntry::key); }

std::optional<InlineEntry> InlineTable::remove(std::string_view key) { return entries_.remove(key); }

void InlineTable::insert(Key key, Value value) { insert_entry(entries_, std::move(key), std::move(value)); }

// The text gets its own store and no span, so repr() gives none for such a value.
Value Value::string(std::string text) {
  Value value(Kind::string);
  value.store_ = detail::TextStore::hold(std::move(text));
  value.text_ = value.store_->text();
  return value;
}

Value::Value(Array array) : array_(std::move(array)), kind_(Kind::array) {}
Value::Value(InlineTable table) : table_(std::move(table)), kind_(Kind::inline_table) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Only a parsed string has a written form here; every other kind, and any value made by code,
// gives none.
std::optional<std::string_view> Value::repr() const {
  if (kind_ != Kind::string || !has_span_) return std::nullopt;
  return store_->at(span_);
}

Table::Table() = default;
Table::Table(const Table&) = default;
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(const Table&) = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;

Item* Table::get(std::string_view key) { return entries_.member(key, &TableEntry::item); }
const Item* Table::get(std::string_view key) const { return entries_.member(key, &TableEntry::item); }
Key* Table::key(std::string_view key) { return entries_.member(key, &TableEntry::key); }
const Key* Table::key(std::string_view key) const { return entries_.member(key, &TableEntry::key); }

std::optional<TableEntry> Table::remove(std::string_view key) { return entries_.remove(key); }

void Table::insert(Key key, Item item) { insert_entry(entries_, std::move(key), std::move(item)); }

namespace {

// The offset of the last header visited in `value`, visiting tables as the
// renderer does: a table, then its entries in the order they were made, and
// the tables of an array of tables in order. The read tree hands entries out
// by name, but an entry's key span is where it was made, so the last one
// visited that holds a header is the one made last. Values (inline tables,
// arrays) hold no header.
std::optional<std::size_t> last_header(const DocValue& value, std::string_view text) {
  const std::optional<Span> span = value.span();
  if (value.kind() == DocValue::Kind::table) {
    // A spanned table whose span does not start with '[' is an inline table and holds no header.
    // Tables without a span (dotted or implied by longer headers) are walked.
    if (span && text[span->start] != '[') return std::nullopt;
    std::optional<std::size_t> last;
    std::size_t made = 0;
    for (const DocEntry& entry : value.entries()) {
      // Entries arrive by name, not by position. An entry whose key was made before the one that
      // gave the current result is skipped, so the entry made last that has a header wins. With
      // a@50 and b@10, b is skipped after a; if b comes first, a at 50 still replaces it.
      if (last && entry.key_span.start < made) continue;
      if (const auto inner = last_header(entry.value, text)) {
        last = inner;
        made = entry.key_span.start;
      }
    }
    if (last) return last;
    // No header below: the table's own header offset, or none for a table without a span.
    return span ? std::optional<std::size_t>(span->start) : std::nullopt;
  }
  std::optional<std::size_t> last;
  // Only an array of tables lacks a span as a whole; its elements come in order, so the last one
  // with a header wins.
  if (value.kind() == DocValue::Kind::array && !span) {
    for (const DocValue& element : value.elements()) {
      if (const auto inner = last_header(element, text)) last = inner;
    }
  }
  return last;
}

// The anchors among the entries of `table` (the root, or the modeled root
// entry `parent`): for each entry named in `modeled`, the other entry with a
// header made last before it; and the one made last of all.
void add_anchors(const DocValue& table, std::string_view parent, const std::vector<std::string>& modeled,
                 std::string_view text, std::vector<Focus::Anchor>& anchors) {
  const auto is_modeled = [&](std::string_view name) {
    return std::find(modeled.begin(), modeled.end(), name) != modeled.end();
  };
  // One slot per modeled entry, taking only entries made before that entry's key offset. A final
  // slot has no limit.
  struct Latest {
    std::size_t before;  // made before this offset
    std::optional<DocEntry> entry;
    std::size_t header = 0;
  };
  std::vector<Latest> latest;
  for (const DocEntry& entry : table.entries()) {
    if (is_modeled(entry.key)) latest.push_back(Latest{entry.key_span.start, {}});
  }
  latest.push_back(Latest{static_cast<std::size_t>(-1), {}});
  for (const DocEntry& entry : table.entries()) {
    if (is_modeled(entry.key)) continue;
    std::optional<std::size_t> header;
    for (Latest& place : latest) {
      // Skips the slot when the entry was made past its limit, or when the slot already holds an
      // entry made later. With modeled m@100 and headed x@40 and y@70, m's slot ends with y.
      if (entry.key_span.start > place.before || (place.entry && place.entry->key_span.start > entry.key_span.start)) continue;
      // The header is found at most once per entry and shared by all slots. An entry without one
      // can anchor nowhere.
      if (!header) header = last_header(entry.value, text);
      if (!header) break;
      place.entry = entry;
      place.header = *header;
    }
  }
  for (const Latest& place : latest) {
    if (!place.entry) continue;
    // Two slots can pick the same entry, and Focus::of adds into one list several times, so an
    // anchor is added once per parent and name.
    const bool known = std::any_of(anchors.begin(), anchors.end(), [&](const Focus::Anchor& anchor) {
      return anchor.parent == parent && anchor.name == place.entry->key;
    });
    if (!known) anchors.push_back(Focus::Anchor{std::string(parent), std::string(place.entry->key), place.header});
  }
}

}  // namespace

Focus Focus::of(const toml::Document& tree, std::vector<std::string> names, std::vector<std::string> members) {
  Focus focus{std::move(names), std::move(members), {}};
  const std::string_view text = *tree.source();
  add_anchors(tree.root(), "", focus.names, text, focus.anchors);
  // Without members, only the root pass runs. Otherwise each name whose root entry is a table gets
  // its own pass over its entries.
  if (focus.members.empty()) return focus;
  for (const std::string& name : focus.names) {
    const auto entry = tree.root().find(name);
    if (entry && entry->value.kind() == DocValue::Kind::table) add_anchors(entry->value, name, focus.members, text, focus.anchors);
  }
  return focus;
}

// The incoming splices must already be ascending by start. An empty list takes them whole.
void Document::add_splices(std::vector<Splice> splices) {
  const auto by_start = [](const Splice& a, const Splice& b) { return a.span.start < b.span.start; };
  if (splices_.empty()) {
    splices_ = std::move(splices);
    return;
  }
  const auto middle = static_cast<std::ptrdiff_t>(splices_.size());
  splices_.insert(splices_.end(), splices.begin(), splices.end());
  // inplace_merge needs both halves sorted and is stable, so at an equal start the existing
  // splices stay before the new ones.
  std::inplace_merge(splices_.begin(), splices_.begin() + middle, splices_.end(), by_start);
}

InlineTable* Item::as_inline_table() {
  Value* value = as_value();
  return value != nullptr ? value->as_inline_table() : nullptr;
}

const InlineTable* Item::as_inline_table() const {
  const Value* value = as_value();
  return value != nullptr ? value->as_inline_table() : nullptr;
}

// Points into the held table or value; null when the item holds neither.
Decor* Item::decor() {
  if (Table* table = as_table()) return &table->decor();
  if (Value* value = as_value()) return &value->decor();
  return nullptr;
}

// Gives a copy, not a view, of the decoration.
std::optional<Decor> Item::decor() const {
  if (const Table* table = as_table()) return table->decor();
  if (const Value* value = as_value()) return value->decor();
  return std::nullopt;
}

}  // namespace vorn::toml::edit
