/*
 * Implements the two node kinds that configuration readers walk: TextNode over a parsed document
 * and ValueNode over a parsed table. Both map their source's value kinds onto one Shape and a kind
 * name for messages. Both hand out child elements and entries one at a time through cursors that
 * pass the buffered flag down, so a value buffered for an untagged choice stays buffered at every
 * depth. On the document path a date-time is presented as a table with one pseudo-entry whose
 * value is a synthetic string node; on the table path it reads as a string.
 */
#include "vorn-core/src/config/engine/node.hpp"

#include "platform/toml/describe.hpp"
#include "platform/toml/messages.hpp"
#include "platform/toml/text_readers.hpp"
#include "vorn-core/src/config/engine/messages.hpp"

namespace vorn::core::config::engine {
namespace {

// The document tree and the table tree name the same kinds of value.
template <class Kind>
std::string_view kind_name_of(Kind kind) {
  // Instantiated with both toml::DocValue::Kind and toml::Value::Kind; it needs only that each has
  // these seven enumerators.
  switch (kind) {
    case Kind::string: return "string";
    case Kind::integer: return "integer";
    case Kind::floating: return "float";
    case Kind::boolean: return "boolean";
    case Kind::datetime: return "datetime";
    case Kind::array: return "array";
    case Kind::table: return "table";
  }
  // Reached only for a kind value outside the enumerators listed above.
  return "table";
}

// The text a date-time shows as: its canonical TOML text. The parser only
// yields well-formed date-times; should one not decode, its literal stands in.
std::string datetime_text(const toml::DocValue& value) {
  // When decoding fails, the raw literal from the document is used instead, so the pseudo-entry
  // still gets some text.
  auto decoded = toml::decode_datetime(value);
  return decoded ? toml::to_string(*decoded) : std::string(value.text());
}

}  // namespace

Shape TextNode::shape() const {
  // A node without a parsed value is the synthetic string of a date-time's pseudo-entry.
  if (!value_) return Shape::string;
  using Kind = toml::DocValue::Kind;
  switch (value_->kind()) {
    case Kind::string: return Shape::string;
    case Kind::integer: return Shape::integer;
    case Kind::floating: return Shape::floating;
    case Kind::boolean: return Shape::boolean;
    case Kind::array: return Shape::array;
    // A date-time is a table here because entries() presents it as one pseudo-entry;
    // ValueNode::shape maps it to string instead.
    case Kind::datetime:
    case Kind::table: return Shape::table;
  }
  return Shape::table;
}

std::string_view TextNode::kind_name() const { return value_ ? kind_name_of(value_->kind()) : "string"; }

// With no parsed value set, shape() reports string, text() returns this text and span() returns
// the given span.
TextNode TextNode::pseudo_string(std::string text, std::optional<toml::Span> span, bool buffered) {
  TextNode node;
  node.synthetic_text_ = std::move(text);
  node.synthetic_span_ = span;
  node.buffered_ = buffered;
  return node;
}

// Only the copy is marked; children made from it afterwards by elements() or entries() inherit the
// flag.
TextNode TextNode::as_buffered() const {
  TextNode node = *this;
  node.buffered_ = true;
  return node;
}

TextNode::Elements TextNode::elements() const {
  Elements elements;
  // A synthetic string has no parsed value, so its element list stays empty and next() returns
  // nothing at once.
  if (value_) elements.elements_ = value_->elements();
  elements.at_ = elements.elements_.begin();
  elements.buffered_ = buffered_;
  return elements;
}

std::optional<TextNode> TextNode::Elements::next() {
  if (at_ == elements_.end()) return std::nullopt;
  // Each element node inherits the cursor's buffered flag.
  TextNode node(*at_++);
  node.buffered_ = buffered_;
  return node;
}

TextNode::Entries TextNode::entries() const {
  Entries entries;
  entries.buffered_ = buffered_;
  if (!value_) return entries;
  if (is_datetime()) {
    // The document path's view of a date-time: one entry under the reserved
    // key, whose value is the date-time's text.
    entries.pseudo_ = TextEntry{toml::datetime_field, pseudo_string(datetime_text(*value_), value_->span(), buffered_),
                                std::nullopt, value_->span()};
    return entries;
  }
  entries.entries_ = value_->entries();
  return entries;
}

std::optional<TextEntry> TextNode::Entries::next() {
  // With a pseudo-entry, at_ counts calls: the first call returns the entry and every later call
  // returns nothing.
  if (pseudo_) {
    if (at_++ > 0) return std::nullopt;
    return pseudo_;
  }
  if (at_ >= entries_.size()) return std::nullopt;
  const toml::DocEntry entry = entries_[at_++];
  TextNode node(entry.value);
  node.buffered_ = buffered_;
  // A real entry keeps its parsed DocEntry as source, so mark() hands the error to the document
  // library's own entry marking.
  return TextEntry{entry.key, std::move(node), entry, entry.key_span};
}

Read<std::string> TextNode::found() const {
  // A synthetic string is described from its stored text; a parsed value goes through
  // describe_found.
  if (!value_) return toml::describe_string(synthetic_text_);
  return toml::describe_found(*value_);
}

void TextNode::mark_element(TomlReadError& error) const {
  // A span already set by a deeper failure is kept, since it points closer to the cause.
  if (!error.span()) error.set_span(span());
}

TomlReadError TextNode::word_of_wrong_kind() { return TomlReadError(std::string(messages::word_of_wrong_kind)); }

void TextEntry::mark(TomlReadError& error) const {
  if (source) {
    toml::mark_entry_error(error, *source);
    return;
  }
  // This branch serves only the pseudo-entry, so the reserved date-time key is what goes into the
  // error's key path.
  if (!error.span()) error.set_span(value.span() ? value.span() : key_span);
  error.add_key(std::string(key));
}

Shape ValueNode::shape() const {
  using Kind = toml::Value::Kind;
  switch (value_.kind()) {
    // A date-time counts as a string here, in line with text(), which renders it as its TOML text.
    case Kind::datetime:
    case Kind::string: return Shape::string;
    case Kind::integer: return Shape::integer;
    case Kind::floating: return Shape::floating;
    case Kind::boolean: return Shape::boolean;
    case Kind::array: return Shape::array;
    case Kind::table: return Shape::table;
  }
  return Shape::table;
}

std::string_view ValueNode::kind_name() const { return kind_name_of(value_.kind()); }

std::string ValueNode::text() const {
  if (value_.is_datetime()) return toml::to_string(value_.as_datetime());
  return std::string(value_.as_string());
}

// The array view is taken without a kind check, so callers must have seen Shape::array from
// shape() first.
ValueNode::Elements ValueNode::elements() const { return Elements(value_.as_array(), buffered_); }

// Likewise the table view is taken unconditionally; callers must have seen Shape::table first.
ValueNode::Entries ValueNode::entries() const { return Entries(value_.as_table(), buffered_); }

// Both overloads are called from Cursor::next, so each child node inherits the cursor's buffered
// flag.
ValueNode ValueNode::made(toml::ValueView element, bool buffered) {
  ValueNode node(element);
  node.buffered_ = buffered;
  return node;
}

ValueEntry ValueNode::made(const toml::TableEntryView& entry, bool buffered) {
  return ValueEntry{entry.first, made(entry.second, buffered)};
}

ValueNode ValueNode::as_buffered() const {
  ValueNode node = *this;
  node.buffered_ = true;
  return node;
}

TomlReadError ValueNode::word_of_wrong_kind() {
  // On the table path an enumeration value of the wrong kind fails as an invalid type: a unit
  // variant found where only a string is expected.
  return toml::reader_invalid_type_error(toml::messages::found_unit_variant, messages::expect_string_only);
}

}  // namespace vorn::core::config::engine
