#include "vorn-core/src/load/old_labels.hpp"

#include <memory>
#include <variant>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
#include "platform/toml/document.hpp"
#include "platform/toml/edit/document.hpp"

namespace vorn::core::load {
namespace {

using toml::edit::Decor;
using toml::edit::InlineTable;
using toml::edit::Item;
using toml::edit::Key;
using toml::edit::Table;
using toml::edit::Value;

struct LabelPair {
  std::string_view old_word;
  std::string_view new_word;
};

constexpr LabelPair kLabels[] = {
    {"relaxed", "patient"}, {"standard", "measured"}, {"insistent", "decisive"}, {"relentless", "eager"}};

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

std::vector<Key> keys_of(TableRef table) {
  std::vector<Key> keys;
  std::visit([&](auto* t) { for (const auto& entry : t->entries()) keys.push_back(entry.key); }, table);
  return keys;
}

struct Entry {
  Key key;
  Item item;
};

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

void translate_label_value(Value* value, std::string_view label, std::vector<std::string>& changes) {
  if (value == nullptr || !value->is_string()) return;
  for (const LabelPair& pair : kLabels) {
    if (*value->as_string() != pair.old_word) continue;
    Value translated = Value::string(std::string(pair.new_word));
    translated.decor() = value->decor();
    *value = std::move(translated);
    changes.push_back(fmt::format("tenacity.{0} '{1}' -> initiative.{0} '{2}'", label, pair.old_word, pair.new_word));
    return;
  }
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
  for (const Key& name : keys_of(*from)) {
    auto entry = remove_entry(*from, name.name());
    if (!entry) return false;
    if (inline_destination) {
      collect_key_comments(entry->key, comments);
      entry->key.leaf_decor().clear();
      entry->key.dotted_decor().clear();
    }
    if (has_key(destination, name.name())) {
      collect_key_comments(entry->key, comments);
      if (entry->item.is_table_like()) {
        const auto existing = child_table(destination, name.name());
        if (!existing || !merge_table_into(*existing, std::move(entry->item), comments)) return false;
      } else if (const Decor* decor = entry->item.decor()) {
        collect_decor_comments(*decor, comments);
      }
      continue;
    }
    if (Table* const* table = std::get_if<Table*>(&destination)) {
      (*table)->insert(std::move(entry->key), std::move(entry->item));
      continue;
    }
    Value value = Value::string("");
    if (entry->item.is_table_like()) {
      Item fresh(Value{InlineTable()});
      if (!merge_table_into(fresh.as_inline_table(), std::move(entry->item), comments)) return false;
      value = std::move(*fresh.as_value());
    } else if (Value* plain = entry->item.as_value()) {
      collect_decor_comments(plain->decor(), comments);
      plain->decor().clear();
      value = std::move(*plain);
    } else {
      return false;  // an array of tables cannot live in an inline table
    }
    std::get<InlineTable*>(destination)->insert(std::move(entry->key), std::move(value));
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

// What of the text a migration needs modeled, when its plain read `tree`
// shows a `tenacity` table with `default` or `families`. The format-keeping
// document costs many times the text, so only the root entries the
// migration reads and changes are modeled; the rest stays verbatim text.
std::optional<toml::edit::Focus> migration_focus(const toml::Document& tree) {
  const auto tenacity = tree.root().find("tenacity");
  if (!tenacity || tenacity->value.kind() != toml::DocValue::Kind::table ||
      (!tenacity->value.find("default") && !tenacity->value.find("families"))) {
    return std::nullopt;
  }
  return toml::edit::Focus::of(tree, {"tenacity", "initiative"}, {"default", "families"});
}

std::optional<LabelTranslation> translate_with(std::string_view text, const std::optional<toml::edit::Focus>& focus) {
  if (!focus) return std::nullopt;
  auto document = toml::edit::Document::parse(text, *focus);
  if (!document) return std::nullopt;
  return translate_old_labels(*document);
}

}  // namespace

std::optional<LabelTranslation> translate_old_labels(toml::edit::Document& document) {
  Table& root = document.root();
  if (const Item* initiative = root.get("initiative"); initiative != nullptr && !initiative->is_table_like()) {
    return std::nullopt;
  }
  Item* tenacity_item = root.get("tenacity");
  const auto tenacity = tenacity_item != nullptr ? table_ref(*tenacity_item) : std::nullopt;
  if (!tenacity || (!has_key(*tenacity, "default") && !has_key(*tenacity, "families"))) return std::nullopt;

  const Key old_key = *root.key("tenacity");
  bool whole = true;
  for (const Key& key : keys_of(*tenacity)) whole = whole && (key.name() == "default" || key.name() == "families");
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

  LabelTranslation result;
  const TableRef moved_table = *table_ref(moved);
  translate_label_value(value_at(moved_table, "default"), "default", result.changes);
  if (const auto families = child_table(moved_table, "families")) {
    for (const Key& family : keys_of(*families)) {
      translate_label_value(value_at(*families, family.name()), fmt::format("families.{}", family.name()),
                            result.changes);
    }
  }

  std::string comments;
  if (Item* initiative = root.get("initiative")) {
    const TableRef existing = *table_ref(*initiative);
    if (has_key(existing, "default") && has_key(moved_table, "default")) {
      result.changes.emplace_back("kept the existing [initiative] default");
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
  result.text = document.render();
  return result;
}

std::optional<LabelTranslation> translate_old_labels(std::string_view text) {
  if (!may_spell_tenacity(text)) return std::nullopt;
  std::optional<toml::edit::Focus> focus;
  if (auto tree = toml::parse_document(text)) focus = migration_focus(*tree);
  return translate_with(text, focus);
}

std::optional<LabelTranslation> translate_old_labels_in_place(std::string& text) {
  if (!may_spell_tenacity(text)) return std::nullopt;
  // A text the plain read refuses before parsing it comes back in an error
  // as another text: such a text is read from a copy.
  if (text.size() >= (std::size_t{1} << 31) || !text::is_valid_utf8(text)) return translate_old_labels(std::string_view(text));
  // The plain read keeps the text itself, so that the text is not held
  // twice beside the read tree; it comes back once the tree is gone (from
  // the error of a failed read, which quotes it).
  std::optional<toml::edit::Focus> focus;
  std::shared_ptr<const std::string> kept;
  {
    auto tree = toml::parse_document_keeping(std::move(text));
    if (!tree) {
      text = *tree.error().source();
      return std::nullopt;
    }
    focus = migration_focus(*tree);
    kept = tree->source();
  }
  text = *kept;
  kept.reset();
  return translate_with(text, focus);
}

}  // namespace vorn::core::load
