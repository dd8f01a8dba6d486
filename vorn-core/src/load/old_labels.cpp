#include "vorn-core/src/load/old_labels.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
#include "platform/toml/document.hpp"
#include "platform/toml/edit/document.hpp"
#include "platform/toml/messages.hpp"

namespace vorn::core::load {
namespace {

using toml::edit::Decor;
using toml::edit::InlineEntry;
using toml::edit::InlineTable;
using toml::edit::Item;
using toml::edit::Key;
using toml::edit::Table;
using toml::edit::TableEntry;
using toml::edit::Value;

struct LabelPair {
  std::string_view old_word;
  std::string_view new_word;
  std::string_view new_repr;  // the new word as the document writes a string made by code
};

constexpr LabelPair kLabels[] = {{"relaxed", "patient", "\"patient\""},
                                 {"standard", "measured", "\"measured\""},
                                 {"insistent", "decisive", "\"decisive\""},
                                 {"relentless", "eager", "\"eager\""}};

const LabelPair* old_label(std::string_view word) {
  for (const LabelPair& pair : kLabels) {
    if (word == pair.old_word) return &pair;
  }
  return nullptr;
}

// The change list as the messages show it: the changes joined with ", ".
// Every change of a family quotes its key twice, so the list of a text of
// very many families would be several times the text; past
// kListedChangeBytes the changes are only counted: "…, and {n} more".
class ChangeList {
 public:
  static constexpr std::size_t kListedChangeBytes = 64 * 1024;
  // A change of a family is longer than twice the family's name and this.
  static constexpr std::size_t kFamilyChangeLeast = 40;

  void add_value(std::string_view label, const LabelPair& pair) {
    if (!make_room()) return;
    fmt::format_to(std::back_inserter(text_), "tenacity.{0} '{1}' -> initiative.{0} '{2}'", label, pair.old_word,
                   pair.new_word);
  }
  void add_family(std::string_view family, const LabelPair& pair) {
    if (!make_room()) return;
    fmt::format_to(std::back_inserter(text_), "tenacity.families.{0} '{1}' -> initiative.families.{0} '{2}'", family,
                   pair.old_word, pair.new_word);
  }
  void add(std::string_view change) {
    if (make_room()) text_ += change;
  }
  // Changes known to come past the listed ones.
  void add_unlisted(std::size_t count) { unlisted_ += count; }
  std::string finish() && {
    if (unlisted_ > 0) fmt::format_to(std::back_inserter(text_), ", and {} more", unlisted_);
    return std::move(text_);
  }

 private:
  // Whether a change is listed, with the separator before it written; one
  // that is not is counted.
  bool make_room() {
    if (text_.size() >= kListedChangeBytes) {
      ++unlisted_;
      return false;
    }
    if (!text_.empty()) text_ += ", ";
    return true;
  }

  std::string text_;
  std::size_t unlisted_ = 0;
};

// A header, dotted or inline table, seen through one interface.
using TableRef = std::variant<Table*, InlineTable*>;

std::optional<TableRef> table_ref(Item& item) {
  if (Table* table = item.as_table()) return table;
  if (InlineTable* table = item.as_inline_table()) return table;
  return std::nullopt;
}

bool has_key(TableRef table, std::string_view key) {
  return std::visit([&](auto* t) { return t->contains(key); }, table);
}

// Whether the table holds no entry but those named (entries kept as text
// included).
bool holds_only(TableRef table, std::initializer_list<std::string_view> names) {
  if (InlineTable* const* t = std::get_if<InlineTable*>(&table); t != nullptr && (*t)->holds_text()) return false;
  return std::visit(
      [&](auto* t) {
        return std::all_of(t->entries().begin(), t->entries().end(), [&](const auto& entry) {
          return std::find(names.begin(), names.end(), entry.key.name()) != names.end();
        });
      },
      table);
}

struct Entry {
  Key key;
  Item item;
};

// Every entry of the table, taken out in order.
std::vector<Entry> take_entries(TableRef table) {
  std::vector<Entry> taken;
  if (Table* const* t = std::get_if<Table*>(&table)) {
    for (TableEntry& entry : (*t)->take_entries()) taken.push_back(Entry{std::move(entry.key), std::move(entry.item)});
  } else {
    for (InlineEntry& entry : std::get<InlineTable*>(table)->take_entries()) {
      taken.push_back(Entry{std::move(entry.key), Item(std::move(entry.value))});
    }
  }
  return taken;
}

std::optional<Entry> remove_entry(TableRef table, std::string_view key) {
  if (Table* const* t = std::get_if<Table*>(&table)) {
    auto removed = (*t)->remove(key);
    if (!removed) return std::nullopt;
    return Entry{std::move(removed->key), std::move(removed->item)};
  }
  auto removed = std::get<InlineTable*>(table)->remove(key);
  if (!removed) return std::nullopt;
  return Entry{std::move(removed->key), Item(std::move(removed->value))};
}

// The entry's value when it is a plain or inline value.
Value* value_at(TableRef table, std::string_view key) {
  if (Table* const* t = std::get_if<Table*>(&table)) {
    Item* item = (*t)->get(key);
    return item != nullptr ? item->as_value() : nullptr;
  }
  return std::get<InlineTable*>(table)->get(key);
}

std::optional<TableRef> child_table(TableRef table, std::string_view key) {
  if (Table* const* t = std::get_if<Table*>(&table)) {
    Item* item = (*t)->get(key);
    return item != nullptr ? table_ref(*item) : std::nullopt;
  }
  Value* value = std::get<InlineTable*>(table)->get(key);
  if (value == nullptr || value->as_inline_table() == nullptr) return std::nullopt;
  return value->as_inline_table();
}

void collect_decor_comments(const Decor& decor, std::string& comments) {
  for (const auto* part : {&decor.prefix, &decor.suffix}) {
    if (!*part || (*part)->find('#') == std::string::npos) continue;
    comments += **part;
    if (!comments.ends_with('\n')) comments += '\n';
  }
}

void collect_key_comments(Key& key, std::string& comments) {
  collect_decor_comments(key.leaf_decor(), comments);
  collect_decor_comments(key.dotted_decor(), comments);
}

// The value's old word in its place, translated; the pair, or none when
// the value is no old word.
const LabelPair* translate_label_value(Value* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const LabelPair* pair = old_label(*value->as_string());
  if (pair == nullptr) return nullptr;
  Value translated = Value::string(std::string(pair->new_word));
  translated.decor() = value->decor();
  *value = std::move(translated);
  return pair;
}

// Moves every entry of `source` into `destination`; entries the destination
// has already keep its values, and comments that lose their place go to
// `comments`. False when the two cannot be merged.
bool merge_table_into(TableRef destination, Item source, std::string& comments) {
  const Decor* own = source.decor();
  if (own == nullptr) return false;
  collect_decor_comments(*own, comments);
  const auto from = table_ref(source);
  if (!from) return false;
  const bool inline_destination = std::holds_alternative<InlineTable*>(destination);
  for (Entry& entry : take_entries(*from)) {
    if (inline_destination) {
      collect_key_comments(entry.key, comments);
      entry.key.leaf_decor().clear();
      entry.key.dotted_decor().clear();
    }
    if (has_key(destination, entry.key.name())) {
      collect_key_comments(entry.key, comments);
      if (entry.item.is_table_like()) {
        const auto existing = child_table(destination, entry.key.name());
        if (!existing || !merge_table_into(*existing, std::move(entry.item), comments)) return false;
      } else if (const Decor* decor = entry.item.decor()) {
        collect_decor_comments(*decor, comments);
      }
      continue;
    }
    if (Table* const* table = std::get_if<Table*>(&destination)) {
      (*table)->insert(std::move(entry.key), std::move(entry.item));
      continue;
    }
    Value value = Value::string("");
    if (entry.item.is_table_like()) {
      Item fresh(Value{InlineTable()});
      if (!merge_table_into(fresh.as_inline_table(), std::move(entry.item), comments)) return false;
      value = std::move(*fresh.as_value());
    } else if (Value* plain = entry.item.as_value()) {
      collect_decor_comments(plain->decor(), comments);
      plain->decor().clear();
      value = std::move(*plain);
    } else {
      return false;  // an array of tables cannot live in an inline table
    }
    std::get<InlineTable*>(destination)->insert(std::move(entry.key), std::move(value));
  }
  return true;
}

// Whether the text may need a migration: a text that spells no "tenacity"
// and has no \u or \U escape (the only way to write a key's letters
// otherwise) cannot hold a `tenacity` key, so it is not even parsed.
bool may_spell_tenacity(std::string_view text) {
  return text.find("tenacity") != std::string_view::npos || text.find("\\u") != std::string_view::npos ||
         text.find("\\U") != std::string_view::npos;
}

// What the plain read of a text decides for its migration: what of it is
// modeled and, when `families` is kept as text, how its values translate.
struct MigrationPlan {
  toml::edit::Focus focus;
  std::vector<toml::edit::Splice> family_splices;
  // The translated families in the order of the text: as many named as the
  // change list can list (the read tree is gone when it is made), then a
  // count of the rest.
  std::vector<std::pair<std::string, const LabelPair*>> named_families;
  std::size_t unnamed_families = 0;
};

// Where the lines below a table of dotted keys render once it loses its
// places: entry by entry, each entry where its first line was, its lines in
// turn entry by entry (`m.a.x`, `m.a.y`, `m.b` for `m.a.x`, `m.b`, `m.a.y`).
// For each line in the order of the text, its place in that order; empty
// where that is the order of the text.
std::vector<std::uint32_t> entry_line_order(std::string_view text, const toml::DocValue& table) {
  struct Node {
    std::uint32_t parent;
    std::uint32_t depth;
    std::uint32_t first_line = std::numeric_limits<std::uint32_t>::max();  // where its first line's value starts
  };
  std::vector<Node> nodes{{0, 0}};  // the entries below the table, the table first
  struct Line {
    std::uint32_t start;  // of the line's value
    std::uint32_t node;
  };
  std::vector<Line> lines;
  const auto walk = [&](const auto& self, const toml::DocValue& value, std::uint32_t parent) -> void {
    for (const toml::DocEntry child : value.entries()) {
      const auto node = static_cast<std::uint32_t>(nodes.size());
      nodes.push_back(Node{parent, nodes[parent].depth + 1});
      const auto span = child.value.span();
      const bool table = child.value.kind() == toml::DocValue::Kind::table;
      if (table && !span) {
        self(self, child.value, node);
      } else if (span && !(table && text[span->start] == '[')) {  // a header's section is no line
        lines.push_back(Line{static_cast<std::uint32_t>(span->start), node});
      }
    }
  };
  walk(walk, table, 0);
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.start < b.start; });
  for (const Line& line : lines) {
    for (std::uint32_t node = line.node; node != 0 && nodes[node].first_line > line.start; node = nodes[node].parent) {
      nodes[node].first_line = line.start;
    }
  }
  // One line before another: of the two entries of one table where their
  // paths part, the one whose first line comes first.
  const auto before = [&](const Line& a, const Line& b) {
    std::uint32_t from = a.node;
    std::uint32_t to = b.node;
    while (nodes[from].depth > nodes[to].depth) from = nodes[from].parent;
    while (nodes[to].depth > nodes[from].depth) to = nodes[to].parent;
    while (nodes[from].parent != nodes[to].parent) {
      from = nodes[from].parent;
      to = nodes[to].parent;
    }
    return nodes[from].first_line < nodes[to].first_line || (from == to && a.start < b.start);
  };
  bool in_order = true;
  for (std::size_t i = 1; i < lines.size() && in_order; ++i) in_order = before(lines[i - 1], lines[i]);
  if (in_order) return {};
  std::vector<std::uint32_t> by_place(lines.size());
  for (std::uint32_t i = 0; i < by_place.size(); ++i) by_place[i] = i;
  std::stable_sort(by_place.begin(), by_place.end(), [&](std::uint32_t a, std::uint32_t b) { return before(lines[a], lines[b]); });
  std::vector<std::uint32_t> order(lines.size());
  for (std::uint32_t place = 0; place < by_place.size(); ++place) order[by_place[place]] = place;
  return order;
}

// Whether `[tenacity]` becomes `[initiative]` in place: it holds nothing
// but what moves, and there is no `[initiative]` to merge it into.
bool renamed_in_place(const toml::DocValue& tenacity, const toml::DocValue& root) {
  for (const toml::DocEntry entry : tenacity.entries()) {
    if (entry.key != "default" && entry.key != "families") return false;
  }
  return !root.find("initiative");
}

// Whether a table was made by dotted keys: it holds a line, maybe through
// tables made so too (a table that only longer headers imply holds none).
bool made_by_dotted_keys(std::string_view text, const toml::DocValue& table) {
  if (table.kind() != toml::DocValue::Kind::table || table.span()) return false;
  for (const toml::DocEntry entry : table.entries()) {
    const auto span = entry.value.span();
    if (span ? !(entry.value.kind() == toml::DocValue::Kind::table && text[span->start] == '[')
             : made_by_dotted_keys(text, entry.value)) {
      return true;
    }
  }
  return false;
}

// What becomes of the root lines of a `tenacity` made by dotted keys that
// give its `families` entries (`tenacity.families.x = 1`, see
// Focus::Move::RootLines). Where `tenacity` is renamed in place, or moves
// into an `initiative` made by dotted keys, they stay root lines, renamed.
// Moving into a section (an `[initiative]` header table, one that longer
// headers imply, or the one made anew), they spell the key of `families` as
// its entry does, which is right for the lines that give it entries, not for
// lines below those (whose keys between would be spelled as their entries').
toml::edit::Focus::Move::RootLines root_lines_of(std::string_view text, const toml::DocValue& tenacity,
                                                 const toml::DocValue& root) {
  using RootLines = toml::edit::Focus::Move::RootLines;
  const auto families = tenacity.find("families");
  if (tenacity.span() || !families || families->value.kind() != toml::DocValue::Kind::table ||
      families->value.span()) {
    return RootLines::modeled;
  }
  const auto initiative = root.find("initiative");
  if (renamed_in_place(tenacity, root) || (initiative && made_by_dotted_keys(text, initiative->value))) {
    return RootLines::respelled;
  }
  for (const toml::DocEntry entry : families->value.entries()) {
    if (entry.value.kind() == toml::DocValue::Kind::table && !entry.value.span()) return RootLines::modeled;
  }
  const bool section = !initiative || !initiative->value.span() || text[initiative->value.span()->start] == '[';
  return section ? RootLines::into_section : RootLines::modeled;
}

// Whether the `families` tables can stay text in the migration: every
// statement that gives the `families` of `[tenacity]` a string is then kept
// as text, and wherever it moves, all of it moves together. Nothing looks
// into `families` when `[tenacity]` has none. Else it must move whole,
// unless `[tenacity]` is renamed in place: into no `families` already there
// and into no inline table (whose entries the move rewrites one by one).
// Its own section or inline table is kept as text. So are its lines in a
// `[tenacity]` renamed in place, where they stay. Elsewhere the lines of
// dotted keys below it go with it (see entry_line_order): those of
// `[tenacity]`, moving to a section, and root lines as root_lines_of says.
// Else those lines (or entries of an inline table) are modeled, so they may
// give it no string.
bool families_stay_text(std::string_view text, const toml::DocValue& tenacity, const toml::DocValue& root) {
  const auto families = tenacity.find("families");
  if (!families || families->value.kind() != toml::DocValue::Kind::table) return true;
  const auto written_at = [&](const toml::DocValue& value) { return value.span() ? text[value.span()->start] : '\0'; };
  const bool renamed = renamed_in_place(tenacity, root);
  const auto initiative = root.find("initiative");
  if (!renamed && initiative &&
      (initiative->value.kind() != toml::DocValue::Kind::table || initiative->value.find("families") ||
       written_at(initiative->value) == '{')) {
    return false;
  }
  if (families->value.span()) return true;
  // Lines of `[tenacity]` that move render in the section they move to, so
  // it must be one: an `[initiative]` header table, or the one made anew.
  if (written_at(tenacity) == '[') return renamed || !initiative || written_at(initiative->value) == '[';
  // Root lines; the dotted keys of an inline `tenacity` are modeled.
  if (root_lines_of(text, tenacity, root) != toml::edit::Focus::Move::RootLines::modeled) return true;
  for (const toml::DocEntry entry : families->value.entries()) {
    if (entry.value.kind() == toml::DocValue::Kind::string) return false;
  }
  return true;
}

// The old words among the values of `families`, as splices and changes in
// the order of the text (the order of its entries in the document).
void plan_family_labels(const toml::DocValue& families, MigrationPlan& plan) {
  struct Label {
    toml::Span span;
    std::string_view family;
    const LabelPair* pair;
  };
  std::vector<Label> labels;
  for (const toml::DocEntry entry : families.entries()) {
    if (entry.value.kind() != toml::DocValue::Kind::string) continue;
    if (const LabelPair* pair = old_label(entry.value.text())) labels.push_back(Label{*entry.value.span(), entry.key, pair});
  }
  std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.span.start < b.span.start; });
  plan.family_splices.reserve(labels.size());
  std::size_t named = 0;  // at most the length of their changes
  for (const Label& label : labels) {
    plan.family_splices.push_back(toml::edit::Splice{label.span, label.pair->new_repr});
    if (named < ChangeList::kListedChangeBytes) {
      plan.named_families.emplace_back(std::string(label.family), label.pair);
      named += 2 * label.family.size() + ChangeList::kFamilyChangeLeast;
    } else {
      ++plan.unnamed_families;
    }
  }
}

// The most the focused parse of a migration may model: one part (an entry,
// a table of an array of tables, a key written in a modeled statement) per
// kTextPerModeledPart bytes of the text, and kModeledPartsFloor parts in any
// text. A part of the model costs up to about 800 bytes (a merge holds two
// tables' entries at once), so the model stays within about 6 times the
// text. The plan keeps `families` as text wherever it can, so most texts,
// however large, model a handful of parts; a text whose migration would
// model more (many thousands of entries in a shape that must be modeled)
// cannot be migrated, and is used as written.
constexpr std::size_t kTextPerModeledPart = 128;
constexpr std::size_t kModeledPartsFloor = 4096;

// What of the text a migration needs modeled, when its plain read `tree`
// shows a `tenacity` table with `default` or `families`. The format-keeping
// document costs many times the text, so only the root entries the
// migration reads and changes are modeled; the rest stays verbatim text,
// and so do the statements of `families` where they can, whose values are
// translated as text.
std::optional<MigrationPlan> migration_plan(const toml::Document& tree) {
  const auto tenacity = tree.root().find("tenacity");
  if (!tenacity || tenacity->value.kind() != toml::DocValue::Kind::table ||
      (!tenacity->value.find("default") && !tenacity->value.find("families"))) {
    return std::nullopt;
  }
  MigrationPlan plan{toml::edit::Focus::of(tree, {"tenacity", "initiative"}, {"default", "families"}), {}, {}};
  plan.focus.model_limit = std::max(kModeledPartsFloor, tree.source()->size() / kTextPerModeledPart);
  if (families_stay_text(*tree.source(), tenacity->value, tree.root())) {
    plan.focus.text_member = "families";
    // `[tenacity]` moves under `initiative`: the one there, whose key renders
    // as it was first written, or one made anew. That one stays where it is,
    // and nothing looks into its families.
    const auto initiative = tree.root().find("initiative");
    const std::string spelling =
        initiative ? std::string(tree.source()->substr(initiative->key_span.start, initiative->key_span.end - initiative->key_span.start))
                   : "initiative";
    plan.focus.move = toml::edit::Focus::Move{"tenacity", spelling, renamed_in_place(tenacity->value, tree.root()),
                                              root_lines_of(*tree.source(), tenacity->value, tree.root())};
    plan.focus.staying = "initiative";
    if (const auto families = tenacity->value.find("families"); families && !families->value.span()) {
      plan.focus.move_line_order = entry_line_order(*tree.source(), families->value);
    }
    if (const auto families = tenacity->value.find("families")) plan_family_labels(families->value, plan);
  }
  return plan;
}

std::optional<LabelTranslation> translate(toml::edit::Document& document, MigrationPlan* plan);

// The translation by the plan; the focused parse of a text the plain read
// took fails only where the text needs more model than the plan allows.
InPlaceTranslation translate_with(std::string_view text, std::optional<MigrationPlan>& plan) {
  if (!plan) return {};
  auto document = toml::edit::Document::parse(text, plan->focus);
  if (!document) return {.too_large = document.error().message() == toml::messages::model_limit};
  return {.translation = translate(*document, &*plan)};
}

// The translation of a parsed document; with a plan whose `families` is kept
// as text, its values are translated by the plan's splices.
std::optional<LabelTranslation> translate(toml::edit::Document& document, MigrationPlan* plan) {
  Table& root = document.root();
  if (const Item* initiative = root.get("initiative"); initiative != nullptr && !initiative->is_table_like()) {
    return std::nullopt;
  }
  Item* tenacity_item = root.get("tenacity");
  const auto tenacity = tenacity_item != nullptr ? table_ref(*tenacity_item) : std::nullopt;
  if (!tenacity || (!has_key(*tenacity, "default") && !has_key(*tenacity, "families"))) return std::nullopt;

  const Key old_key = *root.key("tenacity");
  const bool whole = holds_only(*tenacity, {"default", "families"});
  Item moved;
  if (whole) {
    moved = std::move(root.remove("tenacity")->item);
  } else {
    Table fresh;
    for (std::string_view name : {"default", "families"}) {
      if (auto entry = remove_entry(*tenacity, name)) fresh.insert(std::move(entry->key), std::move(entry->item));
    }
    moved = Item(std::move(fresh));
  }

  ChangeList changes;
  const TableRef moved_table = *table_ref(moved);
  if (const LabelPair* pair = translate_label_value(value_at(moved_table, "default"))) changes.add_value("default", *pair);
  if (plan != nullptr && !plan->focus.text_member.empty()) {
    for (const auto& [family, pair] : plan->named_families) changes.add_family(family, *pair);
    changes.add_unlisted(plan->unnamed_families);
    document.add_splices(std::move(plan->family_splices));
  } else if (const auto families = child_table(moved_table, "families")) {
    std::visit(
        [&](auto* table) {
          for (auto& entry : table->entries()) {
            Value* value = nullptr;
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(entry)>, TableEntry>) value = entry.item.as_value();
            else value = &entry.value;
            if (const LabelPair* pair = translate_label_value(value)) changes.add_family(entry.key.name(), *pair);
          }
        },
        *families);
  }

  std::string comments;
  if (Item* initiative = root.get("initiative")) {
    const TableRef existing = *table_ref(*initiative);
    if (has_key(existing, "default") && has_key(moved_table, "default")) {
      changes.add("kept the existing [initiative] default");
    }
    if (whole) {
      collect_decor_comments(old_key.leaf_decor(), comments);
      collect_decor_comments(old_key.dotted_decor(), comments);
    }
    if (!merge_table_into(existing, std::move(moved), comments)) return std::nullopt;
  } else {
    Key key("initiative");
    if (whole) {
      // The table stays where `[tenacity]` was, with its spacing.
      key.leaf_decor() = old_key.leaf_decor();
      key.dotted_decor() = old_key.dotted_decor();
    }
    root.insert(std::move(key), std::move(moved));
  }
  if (!comments.empty()) document.set_trailing(fmt::format("\n{}{}", comments, document.trailing()));
  return LabelTranslation{document.render(), std::move(changes).finish()};
}

}  // namespace

std::optional<LabelTranslation> translate_old_labels(toml::edit::Document& document) { return translate(document, nullptr); }

std::optional<LabelTranslation> translate_old_labels(std::string_view text) {
  if (!may_spell_tenacity(text)) return std::nullopt;
  std::optional<MigrationPlan> plan;
  if (auto tree = toml::parse_document(text)) plan = migration_plan(*tree);
  return translate_with(text, plan).translation;
}

InPlaceTranslation translate_old_labels_in_place(std::string& text) {
  if (!may_spell_tenacity(text)) return {};
  // A text the plain read refuses before parsing it comes back in an error
  // as another text: such a text is read from a copy.
  if (text.size() >= (std::size_t{1} << 31) || !text::is_valid_utf8(text)) {
    return {.translation = translate_old_labels(std::string_view(text)), .parsed = true};
  }
  // The plain read keeps the text itself, so that the text is not held
  // twice beside the read tree; it comes back once the tree is gone (from
  // the error of a failed read, which quotes it).
  std::optional<MigrationPlan> plan;
  std::shared_ptr<const std::string> kept;
  {
    auto tree = toml::parse_document_keeping(std::move(text));
    if (!tree) {
      text = *tree.error().source();
      return {.parsed = true};
    }
    plan = migration_plan(*tree);
    kept = tree->source();
  }
  text = *kept;
  kept.reset();
  InPlaceTranslation outcome = translate_with(text, plan);
  outcome.parsed = true;
  return outcome;
}

}  // namespace vorn::core::load
