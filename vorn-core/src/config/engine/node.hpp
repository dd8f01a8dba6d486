#pragma once
// The two sources a configuration value is read from, seen through one
// interface so that every reading rule is written once:
//
//   TextNode   a value of a parsed document (the document path): byte spans,
//              number literals decoded on request, a date-time handed to
//              readers as a one-entry table {"$__toml_private_datetime": text};
//   ValueNode  a value of a parsed, possibly layered table (the table path):
//              no spans, signed 64-bit integers, a date-time read as the
//              string of its TOML text.
//
// A node does not own what it views: the document or table must outlive it.
// Tables hand out their entries in ascending byte order of their keys on both
// paths, so the first failing key in that order is the one a read reports.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/toml/document.hpp"
#include "platform/toml/read_error.hpp"
#include "platform/toml/span.hpp"
#include "platform/toml/value.hpp"

namespace vorn::core::config::engine {

using toml::TomlReadError;

// The result of reading one value.
template <typename T>
using Read = std::expected<T, TomlReadError>;

// The kind a reader sees. A date-time shows as a table on the document path
// and as a string on the table path.
enum class Shape { string, integer, floating, boolean, array, table };

class TextNode;
class ValueNode;

struct TextEntry;
struct ValueEntry;

class TextNode {
 public:
  using Entry = TextEntry;
  class Elements;
  class Entries;

  explicit TextNode(const toml::DocValue& value) : value_(value) {}

  Shape shape() const;
  bool is_datetime() const { return value_ && value_->kind() == toml::DocValue::Kind::datetime; }
  // The TOML kind for "expected table, found {}": "string", "integer",
  // "float", "boolean", "datetime", "array" or "table".
  std::string_view kind_name() const;
  std::optional<toml::Span> span() const { return value_ ? value_->span() : synthetic_span_; }
  // The text of a string.
  std::string_view text() const { return value_ ? value_->text() : std::string_view(synthetic_text_); }
  // The parsed value behind the node; null for the text of a date-time's
  // pseudo-entry.
  const toml::DocValue* document_value() const { return value_ ? &*value_ : nullptr; }

  // The elements of an array and the entries of a table (of a date-time, its
  // one pseudo-entry), made one at a time as they are asked for.
  Elements elements() const;
  Entries entries() const;

  // The found-value text of a message. Number literals are decoded first, so
  // an overflow fails as such.
  Read<std::string> found() const;
  // The span of an element's failure when it has none yet.
  void mark_element(TomlReadError& error) const;

  // Whether a record array longer than its record is refused. The document
  // path ignores surplus elements, except inside a value buffered to try the
  // forms of an untagged choice.
  bool refuses_surplus() const { return buffered_; }
  bool buffered() const { return buffered_; }
  TextNode as_buffered() const;

  // An enumeration value that is neither a string nor a table.
  static TomlReadError word_of_wrong_kind();
  // Asking an access for a value when no key is pending.
  static constexpr std::string_view missing_value_message =
      "no more values in next_value_seed, internal error in ValueDeserializer";

 private:
  TextNode() = default;
  static TextNode pseudo_string(std::string text, std::optional<toml::Span> span, bool buffered);

  std::optional<toml::DocValue> value_;
  std::string synthetic_text_;
  std::optional<toml::Span> synthetic_span_;
  bool buffered_ = false;
};

struct TextEntry {
  std::string_view key;
  TextNode value;
  // The parsed entry; none for a date-time's pseudo-entry.
  std::optional<toml::DocEntry> source;
  std::optional<toml::Span> key_span;

  // Gives a failure that concerns the key itself (an unknown field, an
  // unknown word) the key's span.
  void mark_key(TomlReadError& error) const { error.set_span(key_span); }

  // What the table access does to a failure of this entry's value: the span of
  // the value (else of the key) when the failure has none, then the key in
  // front of the key path.
  void mark(TomlReadError& error) const;
};

class TextNode::Elements {
 public:
  std::size_t size() const { return elements_.size(); }
  bool empty() const { return elements_.empty(); }
  // The next element, or nothing at the end.
  std::optional<TextNode> next();

 private:
  friend class TextNode;
  toml::DocElements elements_;
  toml::DocElements::iterator at_;
  bool buffered_ = false;
};

class TextNode::Entries {
 public:
  std::size_t size() const { return pseudo_ ? 1 : entries_.size(); }
  bool empty() const { return size() == 0; }
  // The next entry, in ascending key order, or nothing at the end.
  std::optional<TextEntry> next();

 private:
  friend class TextNode;
  toml::DocEntries entries_;
  std::size_t at_ = 0;
  std::optional<TextEntry> pseudo_;
  bool buffered_ = false;
};

class ValueNode {
 public:
  using Entry = ValueEntry;
  // The elements of an array or the entries of a table, made one at a time
  // as they are asked for.
  template <class View, class Made>
  class Cursor;
  using Elements = Cursor<toml::ArrayView, ValueNode>;
  using Entries = Cursor<toml::TableView, ValueEntry>;

  // (A view, since a value of a packed chain is no toml::Value of its own.)
  explicit ValueNode(toml::ValueView value) : value_(value) {}

  Shape shape() const;
  bool is_datetime() const { return value_.is_datetime(); }
  std::string_view kind_name() const;
  std::optional<toml::Span> span() const { return std::nullopt; }
  // The text of a string, or the TOML text of a date-time.
  std::string text() const;
  toml::ValueView value() const { return value_; }

  Elements elements() const;
  Entries entries() const;

  Read<std::string> found() const { return toml::describe_value(value_); }
  void mark_element(TomlReadError&) const {}

  bool refuses_surplus() const { return true; }
  bool buffered() const { return buffered_; }
  ValueNode as_buffered() const;

  static TomlReadError word_of_wrong_kind();
  static constexpr std::string_view missing_value_message = "value is missing";

 private:
  // A node for an element, or an entry, of this node's value.
  static ValueNode made(toml::ValueView element, bool buffered);
  static ValueEntry made(const toml::TableEntryView& entry, bool buffered);

  toml::ValueView value_;
  bool buffered_ = false;
};

struct ValueEntry {
  std::string_view key;
  ValueNode value;

  void mark(TomlReadError& error) const { error.add_key(std::string(key)); }
  void mark_key(TomlReadError&) const {}
};

template <class View, class Made>
class ValueNode::Cursor {
 public:
  Cursor(View items, bool buffered) : at_(items.begin()), size_(items.size()), buffered_(buffered) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The next one, or nothing at the end.
  std::optional<Made> next() {
    if (taken_ == size_) return std::nullopt;
    ++taken_;
    return ValueNode::made(*at_++, buffered_);
  }

 private:
  typename View::iterator at_;
  std::size_t size_;
  std::size_t taken_ = 0;
  bool buffered_;
};

// Whether a node reads from a document.
template <typename Node>
inline constexpr bool is_text_node = std::is_same_v<Node, TextNode>;

}  // namespace vorn::core::config::engine
