#include "platform/toml/document.hpp"

#include <algorithm>

#include "platform/toml/edit/access.hpp"
#include "platform/toml/edit/document.hpp"

namespace vorn::toml {

DocValue::DocValue(const DocValue&) = default;
DocValue::DocValue(DocValue&&) noexcept = default;
DocValue& DocValue::operator=(const DocValue&) = default;
DocValue& DocValue::operator=(DocValue&&) noexcept = default;
DocValue::~DocValue() = default;

const DocEntry* DocValue::find(std::string_view key) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const DocEntry& entry, std::string_view k) { return entry.key < k; });
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

// Builds the read tree from the format-keeping document: the same values,
// without their formatting, with each table's entries sorted. The parsed
// document is used up: its texts and key names move into the read tree
// instead of being copied.
struct DocumentBuilder {
  static DocValue scalar(DocValue::Kind kind, std::string text, std::optional<Span> span) {
    DocValue out;
    out.kind_ = kind;
    out.text_ = std::move(text);
    out.span_ = span;
    return out;
  }

  static void sort_entries(DocValue& table) {
    std::sort(table.entries_.begin(), table.entries_.end(), [](const DocEntry& a, const DocEntry& b) { return a.key < b.key; });
  }

  static DocEntry entry_of(edit::Key& key, DocValue value) {
    const Span key_span = key.span().value_or(Span{});
    return DocEntry{std::move(edit::detail::Access::name(key)), key_span, std::move(value)};
  }

  static DocValue from_value(edit::Value& value) {
    using Kind = edit::Value::Kind;
    std::string& text = edit::detail::Access::text(value);
    switch (value.kind()) {
      case Kind::string: return scalar(DocValue::Kind::string, std::move(text), value.span());
      case Kind::integer: return scalar(DocValue::Kind::integer, std::move(text), value.span());
      case Kind::floating: return scalar(DocValue::Kind::floating, std::move(text), value.span());
      case Kind::boolean: return scalar(DocValue::Kind::boolean, std::move(text), value.span());
      case Kind::datetime: return scalar(DocValue::Kind::datetime, std::move(text), value.span());
      case Kind::array: {
        DocValue out = scalar(DocValue::Kind::array, {}, value.span());
        std::vector<edit::Value>& elements = value.as_array()->values();
        out.elements_.reserve(elements.size());
        for (edit::Value& element : elements) out.elements_.push_back(from_value(element));
        return out;
      }
      case Kind::inline_table: {
        edit::InlineTable& table = *value.as_inline_table();
        // A table made by dotted keys inside braces has no span of its own.
        DocValue out = scalar(DocValue::Kind::table, {}, table.is_dotted() ? std::nullopt : value.span());
        out.entries_.reserve(table.entries().size());
        for (edit::InlineEntry& entry : table.entries()) out.entries_.push_back(entry_of(entry.key, from_value(entry.value)));
        sort_entries(out);
        return out;
      }
    }
    return {};
  }

  static DocValue from_table(edit::Table& table) {
    DocValue out = scalar(DocValue::Kind::table, {}, table.span());
    out.entries_.reserve(table.entries().size());
    for (edit::TableEntry& entry : table.entries()) {
      DocValue value;
      if (edit::Value* v = entry.item.as_value()) {
        value = from_value(*v);
      } else if (edit::Table* t = entry.item.as_table()) {
        value = from_table(*t);
      } else if (edit::ArrayOfTables* tables = entry.item.as_array_of_tables()) {
        value = scalar(DocValue::Kind::array, {}, std::nullopt);
        value.elements_.reserve(tables->size());
        for (edit::Table& element : tables->tables()) value.elements_.push_back(from_table(element));
      }
      out.entries_.push_back(entry_of(entry.key, std::move(value)));
    }
    sort_entries(out);
    return out;
  }

  static std::expected<Document, TomlReadError> build(std::string_view text) {
    auto parsed = edit::Document::parse(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    Document document;
    document.root_ = from_table(parsed->root());
    // A record read from the whole document reports a missing or duplicate
    // key at the document itself, as one read from a header table does at
    // its header.
    document.root_.span_ = Span{parsed->has_byte_order_mark() ? std::size_t{3} : 0, text.size()};
    document.source_ = std::make_shared<const std::string>(text);
    return document;
  }
};

std::expected<Document, TomlReadError> parse_document(std::string_view text) { return DocumentBuilder::build(text); }

}  // namespace vorn::toml
