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

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toml/read_error.hpp"
#include "platform/toml/span.hpp"

namespace vorn::toml {

struct DocEntry;

class DocValue {
 public:
  enum class Kind { string, integer, floating, boolean, datetime, array, table };

  DocValue() = default;
  DocValue(const DocValue&);
  DocValue(DocValue&&) noexcept;
  DocValue& operator=(const DocValue&);
  DocValue& operator=(DocValue&&) noexcept;
  ~DocValue();

  Kind kind() const { return kind_; }
  const std::optional<Span>& span() const { return span_; }
  // A string's text (escapes decoded); the literal of an integer, float,
  // boolean or date-time as written ("1_000", "0xff", "+inf",
  // "1979-05-27 07:32:00").
  const std::string& text() const { return text_; }
  bool boolean() const { return text_ == "true"; }
  const std::vector<DocValue>& elements() const { return elements_; }
  const std::vector<DocEntry>& entries() const { return entries_; }
  // The entry of a table with this key, or null.
  const DocEntry* find(std::string_view key) const;

 private:
  friend struct DocumentBuilder;

  Kind kind_ = Kind::table;
  std::optional<Span> span_;
  std::string text_;
  std::vector<DocValue> elements_;
  std::vector<DocEntry> entries_;
};

struct DocEntry {
  std::string key;
  Span key_span;
  DocValue value;
};

class Document {
 public:
  // The root table.
  const DocValue& root() const { return root_; }
  // The text, shared with the errors that quote it.
  const std::shared_ptr<const std::string>& source() const { return source_; }

 private:
  friend struct DocumentBuilder;

  DocValue root_;
  std::shared_ptr<const std::string> source_;
};

// Parses a TOML 1.1 text. A failure carries its span and the source text.
std::expected<Document, TomlReadError> parse_document(std::string_view text);

}  // namespace vorn::toml
