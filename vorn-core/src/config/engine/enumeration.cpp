#include "vorn-core/src/config/engine/enumeration.hpp"

#include <algorithm>

#include "platform/toml/messages.hpp"
#include "vorn-core/src/config/engine/messages.hpp"

namespace vorn::core::config::engine {
namespace {

// A number refused for its kind is still decoded first (on the document
// path), so that a literal beyond range fails as such and not as a value of
// the wrong kind.
template <typename Node>
std::optional<TomlReadError> number_overflow(const Node& node) {
  if (node.shape() != Shape::integer && node.shape() != Shape::floating) return std::nullopt;
  auto found = node.found();
  if (!found) return std::move(found.error());
  return std::nullopt;
}

template <typename Node>
Read<WordForm<Node>> read_word_form(const WordTable& table, const Node& node) {
  // A date-time is a value of the wrong kind here on both paths: neither the
  // string that string readers of the table path take it for, nor the
  // one-entry table that other readers of the document path see.
  if (node.is_datetime()) return std::unexpected(Node::word_of_wrong_kind());
  if (node.shape() == Shape::string) {
    auto variant = table.match(node.text());
    if (!variant) return std::unexpected(std::move(variant.error()));
    return WordForm<Node>{*variant, std::nullopt};
  }
  if (node.shape() != Shape::table) {
    if (auto overflow = number_overflow(node)) return std::unexpected(std::move(*overflow));
    return std::unexpected(Node::word_of_wrong_kind());
  }
  auto entries = node.entries();
  if (entries.empty()) return std::unexpected(TomlReadError(std::string(messages::word_table_empty)));
  if (entries.size() > 1) return std::unexpected(TomlReadError(std::string(messages::word_table_crowded)));
  auto entry = entries.next();
  auto variant = table.match(entry->key);
  if (!variant) {
    entry->mark_key(variant.error());
    return std::unexpected(std::move(variant.error()));
  }
  return WordForm<Node>{*variant, std::move(entry->value)};
}

template <typename Node>
Read<void> check_unit(const Node& value) {
  if (value.buffered()) {
    // A value buffered for an untagged choice holds no unit, which is what a
    // unit word in table form asks for: that form never fits there.
    auto found = value.found();
    if (!found) return std::unexpected(std::move(found.error()));
    return std::unexpected(toml::reader_invalid_type_error(*found, "unit"));
  }
  if (!value.is_datetime() && value.shape() == Shape::table) {
    if (value.entries().empty()) return {};
    return std::unexpected(TomlReadError(std::string(messages::word_value_not_empty_table)));
  }
  if (value.shape() == Shape::array) {
    if (value.elements().empty()) return {};
    return std::unexpected(TomlReadError(std::string(messages::word_value_not_empty_array)));
  }
  if (auto overflow = number_overflow(value)) return std::unexpected(std::move(*overflow));
  return std::unexpected(TomlReadError(messages::word_value_of_kind(value.kind_name())));
}

template <typename Node>
Read<void> read_unit_word(const WordTable& table, const Node& node, std::size_t& variant) {
  auto form = read_word_form(table, node);
  if (!form) return std::unexpected(std::move(form.error()));
  if (form->value) {
    auto unit = check_unit(*form->value);
    if (!unit) return unit;
  }
  variant = form->variant;
  return {};
}

}  // namespace

Read<void> check_unit_value(const TextNode& value) { return check_unit(value); }
Read<void> check_unit_value(const ValueNode& value) { return check_unit(value); }

TomlReadError data_word_given_bare() {
  return toml::reader_invalid_type_error(toml::messages::found_unit_variant, messages::expect_newtype_variant);
}

WordTable::WordTable() = default;
WordTable::~WordTable() = default;
WordTable::WordTable(const WordTable&) = default;
WordTable& WordTable::operator=(const WordTable&) = default;

void WordTable::add(std::int64_t value, std::string_view word, std::initializer_list<std::string_view> aliases) {
  const std::size_t variant = canonical_.size();
  canonical_.push_back(word);
  values_.push_back(value);
  std::vector<std::string_view> accepted(aliases.begin(), aliases.end());
  accepted.push_back(word);
  std::sort(accepted.begin(), accepted.end());
  for (std::string_view each : accepted) {
    words_.push_back(each);
    variants_.push_back(variant);
  }
}

std::string_view WordTable::word_of_value(std::int64_t value) const {
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (values_[i] == value) return canonical_[i];
  }
  return {};
}

Read<std::size_t> WordTable::match(std::string_view word) const {
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (words_[i] == word) return variants_[i];
  }
  return std::unexpected(toml::reader_unknown_variant_error(word, words_));
}

Read<WordForm<TextNode>> WordTable::read_form(const TextNode& node) const { return read_word_form(*this, node); }
Read<WordForm<ValueNode>> WordTable::read_form(const ValueNode& node) const { return read_word_form(*this, node); }

Read<void> WordTable::read_unit(const TextNode& node, std::size_t& variant) const {
  return read_unit_word(*this, node, variant);
}
Read<void> WordTable::read_unit(const ValueNode& node, std::size_t& variant) const {
  return read_unit_word(*this, node, variant);
}

}  // namespace vorn::core::config::engine
