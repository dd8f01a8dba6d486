// One side of the TOML engine comparison (bench/engine_compare.py): reads
// inputs (each a 4-byte little-endian length and the bytes) and prints, per
// input, one line telling everything a caller can observe of both reading
// paths: the document path's failure display and span, or its tree (kind,
// text, span of every value, key and key span of every entry, in the order
// the tables hand them out) and the generic table made from it; then whether
// the editor parses the text and renders it back unchanged.

#include <cstdio>
#include <optional>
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

// (A value, or a view of one where the tree reads through views.)
template <class V>
  requires(!std::is_same_v<V, DocValue>)
void dump(std::string& out, const V& value) {
  out += "v" + std::to_string(static_cast<int>(value.kind())) + ":" + describe_value(value);
  if (value.is_array()) {
    for (const auto& element : value.as_array()) dump(out, element);
  } else if (value.is_table()) {
    for (const auto& [key, member] : value.as_table()) {
      out += " " + std::string(key) + "=";
      dump(out, member);
    }
  }
  out += ";";
}


// The editor's model as its callers see it. Only forms that compile against
// every revision of the editor's interface are used here.
void put_text(std::string& out, const auto& text) {
  if (text) out += "'" + std::string(*text) + "'";
  else out += "~";
}

void put_decor(std::string& out, const edit::Decor& decor) {
  out += "(";
  put_text(out, decor.prefix);
  out += ",";
  put_text(out, decor.suffix);
  out += ")";
}

void put_key(std::string& out, const edit::Key& key) {
  out += "key '" + std::string(key.name()) + "' ";
  put_text(out, key.repr());
  out += " " + key.display_repr();
  put_span(out, key.span());
  put_decor(out, key.leaf_decor());
  put_decor(out, key.dotted_decor());
}

void put_table(std::string& out, const edit::Table& table);

void put_value(std::string& out, const edit::Value& value) {
  out += "v" + std::to_string(static_cast<int>(value.kind())) + "'" + std::string(value.literal()) + "'";
  if (const auto text = value.as_string()) out += " s'" + std::string(*text) + "'";
  put_text(out, value.repr());
  put_span(out, value.span());
  put_decor(out, value.decor());
  if (const edit::Array* array = value.as_array()) {
    out += "[";
    for (const edit::Value& element : array->values()) {
      put_value(out, element);
      out += ",";
    }
    out += "'" + std::string(array->trailing()) + "'" + (array->trailing_comma() ? "," : "") + "]";
  } else if (const edit::InlineTable* table = value.as_inline_table()) {
    out += table->is_dotted() ? "{." : "{";
    for (const edit::InlineEntry& entry : table->entries()) {
      put_key(out, entry.key);
      out += table->get(entry.key.name()) == &entry.value ? "=" : "!=";
      put_value(out, entry.value);
      out += ",";
    }
    out += "'" + std::string(table->trailing()) + "'" + (table->trailing_comma() ? "," : "") + "}";
  }
}

void put_table(std::string& out, const edit::Table& table) {
  out += table.is_implicit() ? "T!" : "T";
  if (table.is_dotted()) out += ".";
  out += table.position() ? std::to_string(*table.position()) : "-";
  put_span(out, table.span());
  put_decor(out, table.decor());
  out += "{";
  for (const edit::TableEntry& entry : table.entries()) {
    put_key(out, entry.key);
    out += table.get(entry.key.name()) == &entry.item ? "=" : "!=";
    if (const edit::Value* value = entry.item.as_value()) {
      put_value(out, *value);
    } else if (const edit::Table* child = entry.item.as_table()) {
      put_table(out, *child);
    } else if (const edit::ArrayOfTables* tables = entry.item.as_array_of_tables()) {
      out += "[[";
      for (const edit::Table& element : tables->tables()) put_table(out, element);
      out += "]]";
    }
    out += ",";
  }
  out += "}";
}

// Edits one table of the document and those below it, as a caller would.
void edit_table(edit::Table& table, int& count) {
  const int turn = count++;
  if (table.empty()) {
    table.insert(edit::Key("made"), edit::Item(edit::Value::string("x")));
    return;
  }
  // A renamed entry keeps the key's decoration; a replaced string keeps the
  // value's.
  const std::string first(table.entries().front().key.name());
  std::optional<edit::TableEntry> moved = table.remove(first);
  edit::Key renamed(first + (turn % 2 == 0 ? "_2" : " 2"));
  renamed.leaf_decor() = moved->key.leaf_decor();
  renamed.dotted_decor() = moved->key.dotted_decor();
  if (edit::Value* value = moved->item.as_value(); value != nullptr && value->is_string()) {
    edit::Decor decor = value->decor();
    *value = edit::Value::string(std::string(*value->as_string()) + "\"\n");
    value->decor() = decor;
  }
  table.insert(std::move(renamed), std::move(moved->item));
  for (edit::TableEntry& entry : table.entries()) {
    if (edit::Table* child = entry.item.as_table()) {
      edit_table(*child, count);
    } else if (edit::ArrayOfTables* tables = entry.item.as_array_of_tables()) {
      for (edit::Table& element : tables->tables()) edit_table(element, count);
    } else if (edit::InlineTable* inline_table = entry.item.as_inline_table()) {
      if (!inline_table->empty() && turn % 3 == 0) {
        const std::string name(inline_table->entries().back().key.name());
        inline_table->remove(name);
      }
      inline_table->insert(edit::Key("in"), edit::Value::string("y"));
    } else if (turn % 4 == 1) {
      entry.key.leaf_decor().clear();
      entry.item.decor()->clear();
    } else if (turn % 4 == 3) {
      entry.key.leaf_decor().prefix = "# note\n";
      entry.item.decor()->suffix = " # edited";
    }
  }
  // An entry replaced in its place, and a new table of its own.
  if (table.size() > 1 && table.entries().front().item.is_value()) {
    table.insert(edit::Key(std::string(table.entries().front().key.name())), edit::Item(edit::Value::string("r")));
  }
  if (turn % 2 == 0) {
    edit::Table made;
    made.insert(edit::Key("k"), edit::Item(edit::Value::string("v")));
    table.insert(edit::Key("made table"), edit::Item(std::move(made)));
  }
}

void put_editor(std::string& out, std::string_view input) {
  auto edited = edit::Document::parse(input);
  if (!edited) {
    out += " editor ";
    put_error(out, edited.error());
    return;
  }
  out += edited->render() == input ? " editor same " : " editor changed ";
  out += edited->has_byte_order_mark() ? "bom " : "";
  put_table(out, edited->root());
  out += " trailing '" + std::string(edited->trailing()) + "'";
  int count = 0;
  edit_table(edited->root(), count);
  edited->set_trailing("# end\n" + std::string(edited->trailing()));
  const edit::Document copy = *edited;
  edited = edit::Document();
  out += " edited " + copy.render();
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
    put_editor(line, input);
    for (char& c : line) {
      if (c == '\n') c = '|';
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  });
  return 0;
}
