// Rendering of the format-keeping document. Header tables come out in the
// order of their header positions, each followed by its key-value lines in the
// order of their places in the text (lines of dotted keys included); entries
// without a place follow in insertion order. Decorations that are absent take
// the defaults of their place.

#include <algorithm>
#include <limits>

#include "platform/toml/edit/access.hpp"
#include "platform/toml/edit/document.hpp"

namespace vorn::toml::edit {
namespace {

using detail::Access;

constexpr std::size_t no_position = std::numeric_limits<std::size_t>::max();

// One key-value line of a table body: the keys from the section's table down
// to the value, and the value.
struct Line {
  std::vector<const Key*> path;
  const Value* value;
  std::size_t order;
};

struct TableVisit {
  const Table* table;
  std::vector<const Key*> path;
  bool array_element;
  std::size_t order;
};

void collect_table_lines(const Table& table, std::vector<const Key*>& prefix, std::vector<Line>& out) {
  for (const TableEntry& entry : table.entries()) {
    prefix.push_back(&entry.key);
    if (const Value* value = entry.item.as_value()) {
      out.push_back(Line{prefix, value, Access::position(entry.key).value_or(no_position)});
    } else if (const Table* child = entry.item.as_table(); child != nullptr && child->is_dotted()) {
      collect_table_lines(*child, prefix, out);
    }
    prefix.pop_back();
  }
}

void collect_inline_lines(const InlineTable& table, std::vector<const Key*>& prefix, std::vector<Line>& out) {
  for (const InlineEntry& entry : table.entries()) {
    prefix.push_back(&entry.key);
    const InlineTable* child = entry.value.as_inline_table();
    if (child != nullptr && child->is_dotted()) {
      collect_inline_lines(*child, prefix, out);
    } else {
      out.push_back(Line{prefix, &entry.value, Access::position(entry.key).value_or(no_position)});
    }
    prefix.pop_back();
  }
}

void sort_by_order(std::vector<Line>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.order < b.order; });
}

// A table without a header position renders right after the table visited
// before it.
void collect_tables(const Table& table, std::vector<const Key*>& path, bool array_element, std::size_t& last_position,
                    std::vector<TableVisit>& out) {
  if (!table.is_dotted()) {
    if (table.position()) last_position = *table.position();
    out.push_back(TableVisit{&table, path, array_element, last_position});
  }
  for (const TableEntry& entry : table.entries()) {
    if (const Table* child = entry.item.as_table()) {
      path.push_back(&entry.key);
      collect_tables(*child, path, false, last_position, out);
      path.pop_back();
    } else if (const ArrayOfTables* tables = entry.item.as_array_of_tables()) {
      for (const Table& element : tables->tables()) {
        path.push_back(&entry.key);
        collect_tables(element, path, true, last_position, out);
        path.pop_back();
      }
    }
  }
}

// The keys to write: the keys as written on the line or header where they
// still name the same entries, else the keys of the entries themselves.
std::vector<const Key*> written_or_actual(const std::vector<Key>& written, std::vector<const Key*> actual) {
  if (written.size() == actual.size()) {
    for (std::size_t i = 0; i < actual.size(); ++i) {
      if (written[i].name() == actual[i]->name()) actual[i] = &written[i];
    }
  }
  return actual;
}

std::vector<const Key*> line_keys(const Line& line) {
  const Key* leaf = line.path.back();
  std::vector<const Key*> parents(line.path.begin(), line.path.end() - 1);
  std::vector<const Key*> keys = written_or_actual(Access::written_parents(*leaf), std::move(parents));
  keys.push_back(leaf);
  return keys;
}

class Renderer {
 public:
  std::string render(const Document& document) {
    if (document.has_byte_order_mark()) out_ += byte_order_mark;
    std::vector<TableVisit> tables;
    std::vector<const Key*> path;
    std::size_t last_position = 0;
    collect_tables(document.root(), path, false, last_position, tables);
    std::stable_sort(tables.begin(), tables.end(), [](const TableVisit& a, const TableVisit& b) { return a.order < b.order; });
    for (const TableVisit& visit : tables) render_table(visit);
    emit(document.trailing());
    return std::move(out_);
  }

 private:
  // Text, preceded by the line break that a last line without one needs once
  // something follows it.
  void emit(std::string_view text) {
    if (text.empty()) return;
    if (missing_line_break_) {
      out_ += '\n';
      missing_line_break_ = false;
    }
    out_ += text;
  }

  void end_line(const std::optional<std::string>& line_ending) {
    if (!line_ending) emit("\n");
    else if (line_ending->empty()) missing_line_break_ = true;
    else emit(*line_ending);
  }

  void emit_decor(const std::optional<std::string>& text, std::string_view fallback) { emit(text ? std::string_view(*text) : fallback); }

  void render_key_path(const std::vector<const Key*>& keys, std::string_view default_prefix, std::string_view default_suffix) {
    const Key& leaf = *keys.back();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i == 0) {
        emit_decor(leaf.leaf_decor().prefix, default_prefix);
      } else {
        emit(".");
        emit_decor(keys[i]->dotted_decor().prefix, "");
      }
      emit(keys[i]->display_repr());
      if (i + 1 == keys.size()) emit_decor(leaf.leaf_decor().suffix, default_suffix);
      else emit_decor(keys[i]->dotted_decor().suffix, "");
    }
  }

  void render_value(const Value& value, std::string_view default_prefix, std::string_view default_suffix) {
    emit_decor(value.decor().prefix, default_prefix);
    if (const Array* array = value.as_array()) {
      emit("[");
      for (std::size_t i = 0; i < array->size(); ++i) {
        if (i > 0) emit(",");
        render_value((*array)[i], i == 0 ? "" : " ", "");
      }
      if (array->trailing_comma() && !array->empty()) emit(",");
      emit(array->trailing());
      emit("]");
    } else if (const InlineTable* table = value.as_inline_table()) {
      std::vector<Line> lines;
      std::vector<const Key*> prefix;
      collect_inline_lines(*table, prefix, lines);
      sort_by_order(lines);
      emit("{");
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) emit(",");
        render_key_path(line_keys(lines[i]), " ", " ");
        emit("=");
        render_value(*lines[i].value, " ", i + 1 == lines.size() ? " " : "");
      }
      if (table->trailing_comma() && !lines.empty()) emit(",");
      emit(table->trailing());
      emit("}");
    } else if (value.is_string()) {
      emit(value.repr() ? *value.repr() : detail::basic_string_repr(*value.as_string()));
    } else {
      emit(value.literal());
    }
    emit_decor(value.decor().suffix, default_suffix);
  }

  void render_table(const TableVisit& visit) {
    const Table& table = *visit.table;
    std::vector<Line> lines;
    std::vector<const Key*> prefix;
    collect_table_lines(table, prefix, lines);
    sort_by_order(lines);

    if (visit.path.empty()) {
      if (!lines.empty()) first_table_ = false;
    } else if (visit.array_element || !(table.is_implicit() && lines.empty())) {
      emit_decor(table.decor().prefix, first_table_ ? "" : "\n");
      first_table_ = false;
      emit(visit.array_element ? "[[" : "[");
      render_key_path(written_or_actual(Access::header_path(table), visit.path), "", "");
      emit(visit.array_element ? "]]" : "]");
      emit_decor(table.decor().suffix, "");
      end_line(Access::line_ending(table));
    }
    for (const Line& line : lines) {
      render_key_path(line_keys(line), "", " ");
      emit("=");
      render_value(*line.value, " ", "");
      end_line(Access::line_ending(*line.path.back()));
    }
  }

  std::string out_;
  bool first_table_ = true;
  bool missing_line_break_ = false;
};

}  // namespace

std::string Document::render() const { return Renderer().render(*this); }

}  // namespace vorn::toml::edit
