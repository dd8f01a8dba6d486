// One side of the TOML engine comparison (bench/engine_compare.py): reads
// inputs (each a 4-byte little-endian length and the bytes) and prints, per
// input, one line telling everything a caller can observe of both reading
// paths: the document path's failure display and span, or its tree (kind,
// text, span of every value, key and key span of every entry, in the order
// the tables hand them out) and the generic table made from it; then whether
// the editor parses the text and renders it back unchanged.

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine_compare_inputs.hpp"  // beside this file: the other revision's tree has no bench/
#include "platform/toml/document.hpp"
#include "platform/toml/edit/document.hpp"
#include "platform/toml/text_readers.hpp"
#if __has_include("platform/toml/value_parser.hpp")
#include "platform/toml/value_parser.hpp"
#endif

namespace {

using namespace vorn::toml;

void put_span(std::string& out, const std::optional<Span>& span) {
  if (span) out += "@" + std::to_string(span->start) + "-" + std::to_string(span->end);
  else out += "@-";
}

void put_error(std::string& out, const TomlReadError& error) {
  out += "error " + error.message();
  put_span(out, error.span());
  for (const std::string& key : error.keys()) out += " key " + key;
  out += " " + error.display();
}

// Whether `find` gave the entry itself, whichever handle the revision's
// `find` returns (a pointer into the table, or the entry made again).
template <class Found>
bool found_itself(const Found& found, const DocEntry& entry) {
  if constexpr (std::is_pointer_v<Found>) {
    return found == &entry;
  } else {
    return found && found->value == entry.value;
  }
}

void dump(std::string& out, const DocValue& value) {
  out += "k" + std::to_string(static_cast<int>(value.kind()));
  put_span(out, value.span());
  if (value.kind() != DocValue::Kind::array && value.kind() != DocValue::Kind::table) {
    out += "'" + std::string(value.text()) + "'";
    return;
  }
  out += value.kind() == DocValue::Kind::array ? "[" : "{";
  for (const DocValue& element : value.elements()) {
    dump(out, element);
    out += ",";
  }
  for (const DocEntry& entry : value.entries()) {
    out += "'" + std::string(entry.key) + "'";
    put_span(out, entry.key_span);
    out += found_itself(value.find(entry.key), entry) ? "=" : "!=";
    dump(out, entry.value);
    out += ",";
  }
  out += value.kind() == DocValue::Kind::array ? "]" : "}";
}

void dump(std::string& out, const Value& value) {
  out += "v" + std::to_string(static_cast<int>(value.kind())) + ":" + describe_value(value);
  if (value.is_array()) {
    for (const Value& element : value.as_array()) dump(out, element);
  } else if (value.is_table()) {
    for (const auto& [key, member] : value.as_table()) {
      out += " " + std::string(key) + "=";
      dump(out, member);
    }
  }
  out += ";";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string line;
  bench::for_each_input(argv[1], [&](std::string_view input) {
    line.clear();
    auto document = parse_document(input);
    std::string table_line;
    if (!document) {
      put_error(line, document.error());
      table_line = line;
    } else {
      line += "document ";
      line += *document->source() == input ? "source " : "other-source ";
      dump(line, document->root());
      auto table = toml_value_from_toml_text(document->root());
      line += " table ";
      if (table) {
        dump(table_line, *table);
      } else {
        table.error().set_source(document->source());
        put_error(table_line, table.error());
      }
      line += table_line;
    }
#if __has_include("platform/toml/value_parser.hpp")
    // The tree parsed straight from the text is the document's, converted;
    // a revision without that parse prints the same line.
    std::string parsed_line;
    if (auto parsed = parse_value(input)) {
      dump(parsed_line, *parsed);
    } else {
      put_error(parsed_line, parsed.error());
    }
    if (parsed_line != table_line) line += " value-parse differs: " + parsed_line;
#endif
    auto edited = edit::Document::parse(input);
    if (!edited) {
      line += " editor ";
      put_error(line, edited.error());
    } else {
      line += edited->render() == input ? " editor same" : " editor changed";
    }
    for (char& c : line) {
      if (c == '\n') c = '|';
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  });
  return 0;
}
