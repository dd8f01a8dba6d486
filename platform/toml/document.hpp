#pragma once
// The TOML document of the document path: the parsed text of one file as a
// tree of values that keep their byte spans, with integers, floats and
// date-times still as the literals written in the text.
//
// Every table hands out its entries in ascending byte order of their keys, so
// the first failing key in that order is the one a reader reports. A value
// has a span where the text spells it out: scalars, arrays and inline tables
// from their first to their last byte, header tables and each element of an
// array of tables their header (`[a.b]`, `[[a]]`), the root the whole text
// (after a byte-order mark). Tables that only dotted keys or longer headers
// make, and arrays of tables as a whole, have none; a reader then takes the
// span of the entry's key.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/toml/read_error.hpp"
#include "platform/toml/span.hpp"

namespace vorn::toml {

struct DocEntry;
struct DocumentStorage;

// A value of the read tree. Values live in their document's pools and view
// its text: a document outlives the values it hands out.
class DocValue {
 public:
  enum class Kind : std::uint8_t { string, integer, floating, boolean, datetime, array, table };

  DocValue() : entries_(nullptr) {}

  Kind kind() const { return kind_; }
  std::optional<Span> span() const { return has_span_ ? std::optional<Span>(span_) : std::nullopt; }
  // A string's text (escapes decoded); the literal of an integer, float,
  // boolean or date-time as written ("1_000", "0xff", "+inf",
  // "1979-05-27 07:32:00").
  std::string_view text() const { return text_; }
  bool boolean() const { return text_ == "true"; }
  std::span<const DocValue> elements() const;
  std::span<const DocEntry> entries() const;
  // The entry of a table with this key, or null.
  const DocEntry* find(std::string_view key) const;

 private:
  friend class DocumentBuilder;

  // Kept small: a document holds one per value.
  std::string_view text_;
  Span span_;
  union {
    const DocValue* elements_;  // an array's
    const DocEntry* entries_;   // a table's
  };
  std::uint32_t count_ = 0;
  Kind kind_ = Kind::table;
  bool has_span_ = false;
};

struct DocEntry {
  std::string_view key;
  Span key_span;
  DocValue value;
};

inline std::span<const DocValue> DocValue::elements() const {
  return kind_ == Kind::array ? std::span<const DocValue>(elements_, count_) : std::span<const DocValue>();
}
inline std::span<const DocEntry> DocValue::entries() const {
  return kind_ == Kind::table ? std::span<const DocEntry>(entries_, count_) : std::span<const DocEntry>();
}

class Document {
 public:
  // The root table.
  const DocValue& root() const { return root_; }
  // The text, shared with the errors that quote it.
  const std::shared_ptr<const std::string>& source() const { return source_; }

 private:
  friend class DocumentBuilder;

  DocValue root_;
  std::shared_ptr<const std::string> source_;
  // The pools the values live in; shared by copies of the document.
  std::shared_ptr<const DocumentStorage> storage_;
};

// Parses a TOML 1.1 text. A failure carries its span and the source text.
std::expected<Document, TomlReadError> parse_document(std::string_view text);

}  // namespace vorn::toml
