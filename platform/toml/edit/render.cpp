// Rendering of the format-keeping document. Header tables come out in the
// order of their header positions, each followed by its key-value lines in the
// order of their places in the text (lines of dotted keys included); entries
// without a place follow in insertion order. Decorations that are absent take
// the defaults of their place.

#include <algorithm>
#include <functional>
#include <span>

#include "platform/toml/edit/access.hpp"
#include "platform/toml/edit/document.hpp"

namespace vorn::toml::edit {
namespace {

using detail::Access;
using detail::LineEnding;

// A line or a table to render, with its keys: a run of the renderer's key
// buffer, from the section's table (or the root) down to the value or table.
struct Line {
  std::size_t keys;
  std::size_t count;
  const Value* value;
  std::size_t order;
  const detail::Verbatim* run = nullptr;  // lines of a dotted table kept as text, in the place of a line
};

// A table or a verbatim run of sections. Runs come before the tables of the
// same order, so that a table placed after a run's last header renders after
// the run; but after the root and the tables visited before any header,
// which come before every header.
struct TableVisit {
  const Table* table;
  std::size_t keys;
  std::size_t count;
  bool array_element;
  std::size_t order;
  const detail::Verbatim* verbatim = nullptr;
  int rank = 2;
};

template <class Entries>
void sort_by_order(Entries first, Entries last) {
  const auto by_order = [](const auto& a, const auto& b) { return a.order < b.order; };
  // Parsed lines and tables mostly come in order already.
  if (!std::is_sorted(first, last, by_order)) std::stable_sort(first, last, by_order);
}

class Renderer {
 public:
  std::string render(const Document& document) {
    out_.reserve(Access::parsed_size(document) + 64);
    if (document.has_byte_order_mark()) out_ += byte_order_mark;
    store_ = Access::store(document).get();
    splices_ = Access::splices(document);
    std::size_t last_position = 0;
    collect_tables(document.root(), false, last_position);
    for (const detail::Verbatim& run : Access::verbatim(document)) {
      tables_.push_back(TableVisit{nullptr, 0, 0, false, run.position, &run, 1});
    }
    const auto by_order = [](const TableVisit& a, const TableVisit& b) {
      return a.order != b.order ? a.order < b.order : a.rank < b.rank;
    };
    if (!std::is_sorted(tables_.begin(), tables_.end(), by_order)) std::stable_sort(tables_.begin(), tables_.end(), by_order);
    for (const TableVisit& visit : tables_) {
      if (visit.verbatim != nullptr) {
        emit_verbatim(*visit.verbatim);
        first_table_ = false;
      } else {
        render_table(visit);
      }
    }
    emit(document.trailing());
    return std::move(out_);
  }

 private:
  // -- collecting ---------------------------------------------------------

  // A table without a header position renders right after the table visited
  // before it.
  void collect_tables(const Table& table, bool array_element, std::size_t& last_position) {
    if (!table.is_dotted()) {
      if (table.position()) {
        last_position = *table.position();
        header_visited_ = true;
      }
      tables_.push_back(
          TableVisit{&table, table_keys_.size(), path_.size(), array_element, last_position, nullptr, header_visited_ ? 2 : 0});
      table_keys_.insert(table_keys_.end(), path_.begin(), path_.end());
    }
    for (const TableEntry& entry : table.entries()) {
      if (const Table* child = entry.item.as_table()) {
        path_.push_back(&entry.key);
        collect_tables(*child, false, last_position);
        path_.pop_back();
      } else if (const ArrayOfTables* tables = entry.item.as_array_of_tables()) {
        path_.push_back(&entry.key);
        for (const Table& element : tables->tables()) collect_tables(element, true, last_position);
        path_.pop_back();
      }
    }
  }

  void add_line(const Value& value, const Key& leaf) {
    lines_.push_back(Line{line_keys_.size(), path_.size(), &value, Access::position(leaf)});
    line_keys_.insert(line_keys_.end(), path_.begin(), path_.end());
  }

  void collect_lines(const Table& table, bool dotted_child = false) {
    for (const TableEntry& entry : table.entries()) {
      path_.push_back(&entry.key);
      if (const Value* value = entry.item.as_value()) {
        add_line(*value, entry.key);
      } else if (const Table* child = entry.item.as_table(); child != nullptr && child->is_dotted()) {
        collect_lines(*child, true);
      }
      path_.pop_back();
    }
    // A section's own runs come in among its lines apart (see render_table).
    // Runs that lost their places (all of a table's at once) come in their
    // ranks' order.
    if (const std::vector<detail::Verbatim>* runs = Access::verbatim(table); dotted_child && runs != nullptr) {
      const std::size_t first = lines_.size();
      for (const detail::Verbatim& run : *runs) lines_.push_back(Line{line_keys_.size(), 0, nullptr, run.position, &run});
      if (!runs->empty() && runs->front().position == Access::no_position) {
        std::stable_sort(lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end(),
                         [](const Line& a, const Line& b) { return a.run->rank < b.run->rank; });
      }
    }
  }

  void collect_lines(const InlineTable& table) {
    for (const InlineEntry& entry : table.entries()) {
      path_.push_back(&entry.key);
      const InlineTable* child = entry.value.as_inline_table();
      if (child != nullptr && child->is_dotted()) collect_lines(*child);
      else add_line(entry.value, entry.key);
      path_.pop_back();
    }
  }

  // Where the lines of one table body start in the buffers.
  struct Mark {
    std::size_t lines;
    std::size_t keys;
  };

  // Collects the lines of a table body, sorted, after those being rendered
  // (an inline table renders while its holder's line does). `drop_lines`
  // gives the room back.
  template <class AnyTable>
  Mark collect_sorted_lines(const AnyTable& table) {
    const Mark mark{lines_.size(), line_keys_.size()};
    path_.clear();
    collect_lines(table);
    sort_by_order(lines_.begin() + static_cast<std::ptrdiff_t>(mark.lines), lines_.end());
    return mark;
  }

  void drop_lines(Mark mark) {
    lines_.resize(mark.lines);
    line_keys_.resize(mark.keys);
  }

  // -- writing ------------------------------------------------------------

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

  void end_line(LineEnding ending) {
    switch (ending) {
      case LineEnding::made:
      case LineEnding::lf: emit("\n"); break;
      case LineEnding::crlf: emit("\r\n"); break;
      case LineEnding::end_of_text: missing_line_break_ = true; break;
    }
  }

  void emit_decor(std::optional<std::string_view> text, std::string_view fallback) { emit(text ? *text : fallback); }

  // Text of the parsed text kept as written, with the splices that fall in
  // it; a text from elsewhere (a value moved in from another document)
  // comes out as it is.
  void emit_kept(std::string_view text) {
    const std::string_view whole = store_->text();
    const auto before = std::less<const char*>();
    if (splices_.empty() || before(text.data(), whole.data()) || before(whole.data() + whole.size(), text.data())) {
      emit(text);
      return;
    }
    std::size_t at = static_cast<std::size_t>(text.data() - whole.data());
    const std::size_t end = at + text.size();
    auto splice = std::lower_bound(splices_.begin(), splices_.end(), at,
                                   [](const Splice& s, std::size_t position) { return s.span.start < position; });
    for (; splice != splices_.end() && splice->span.end <= end; ++splice) {
      emit(whole.substr(at, splice->span.start - at));
      emit(splice->text);
      at = splice->span.end;
    }
    emit(whole.substr(at, end - at));
  }

  void emit_verbatim(const detail::Verbatim& run) {
    emit_kept(store_->at(Span{run.start, run.end}));
    if (run.open_end) missing_line_break_ = true;
  }

  // Of a table's verbatim runs of lines from `next` on, those that come
  // before `order`.
  void emit_runs_before(const std::vector<detail::Verbatim>* runs, std::size_t& next, std::size_t order) {
    if (runs == nullptr) return;
    while (next < runs->size() && (*runs)[next].position < order) emit_verbatim((*runs)[next++]);
  }

  void emit_key(const Key& key) { emit(key.display_repr()); }

  // The keys of a line or header. The first `replaceable` of them are written
  // as `written` has them (the keys as the line or header spelled them) where
  // those still name the same entries; a written key whose entry was renamed
  // keeps its place's blanks around the entry's own key; other keys are the
  // entries' own.
  void render_key_path(std::span<const Key* const> keys, const std::vector<Key>* written, std::size_t replaceable,
                       std::string_view default_prefix, std::string_view default_suffix) {
    const bool use_written = written != nullptr && written->size() == replaceable;
    // The key whose decoration stands at place `i`, and the key spelled there.
    const auto placed = [&](std::size_t i) -> const Key& {
      return use_written && i < replaceable ? (*written)[i] : *keys[i];
    };
    const auto spelled = [&](std::size_t i) -> const Key& {
      const Key& key = placed(i);
      return key.name() == keys[i]->name() ? key : *keys[i];
    };
    const Key& leaf = placed(keys.size() - 1);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const Key& key = placed(i);
      if (i == 0) {
        emit_decor(Access::leaf_decor(leaf).prefix(), default_prefix);
      } else {
        emit(".");
        emit_decor(Access::dotted_decor(key).prefix(), "");
      }
      emit_key(spelled(i));
      if (i + 1 == keys.size()) emit_decor(Access::leaf_decor(leaf).suffix(), default_suffix);
      else emit_decor(Access::dotted_decor(key).suffix(), "");
    }
  }

  // A line's keys: those before the last as the line wrote them.
  void render_line_keys(const Line& line, std::string_view default_prefix, std::string_view default_suffix) {
    const std::span<const Key* const> keys(line_keys_.data() + line.keys, line.count);
    render_key_path(keys, Access::written_parents(*keys.back()), line.count - 1, default_prefix, default_suffix);
  }

  void render_value(const Value& value, std::string_view default_prefix, std::string_view default_suffix) {
    const detail::DecorSlot& decor = Access::decor(value);
    emit_decor(decor.prefix(), default_prefix);
    if (const auto text = Access::verbatim_text(value)) {
      emit_kept(*text);
    } else if (const Array* array = value.as_array()) {
      emit("[");
      for (std::size_t i = 0; i < array->size(); ++i) {
        if (i > 0) emit(",");
        render_value((*array)[i], i == 0 ? "" : " ", "");
      }
      if (array->trailing_comma() && !array->empty()) emit(",");
      emit(array->trailing());
      emit("]");
    } else if (const InlineTable* table = value.as_inline_table()) {
      const Mark mark = collect_sorted_lines(*table);
      const std::size_t first = mark.lines;
      const std::size_t end = lines_.size();
      // Entries kept as text come in among the others by their places.
      const std::vector<detail::Verbatim>* runs = Access::verbatim(*table);
      std::size_t next_run = 0;
      bool any = false;
      const auto separate = [&] {
        if (any) emit(",");
        any = true;
      };
      const auto emit_runs_before = [&](std::size_t order) {
        for (; runs != nullptr && next_run < runs->size() && (*runs)[next_run].position < order; ++next_run) {
          separate();
          emit_kept(store_->at(Span{(*runs)[next_run].start, (*runs)[next_run].end}));
        }
      };
      emit("{");
      for (std::size_t i = first; i < end; ++i) {
        emit_runs_before(lines_[i].order);
        separate();
        render_line_keys(lines_[i], " ", " ");
        emit("=");
        const bool last = i + 1 == end && (runs == nullptr || next_run == runs->size());
        render_value(*lines_[i].value, " ", last ? " " : "");
      }
      emit_runs_before(Access::no_position);
      if (table->trailing_comma() && any) emit(",");
      emit(table->trailing());
      emit("}");
      drop_lines(mark);
    } else if (value.is_string()) {
      if (const auto written = value.repr()) emit(*written);
      else emit(detail::basic_string_repr(value.literal()));
    } else {
      emit(value.literal());
    }
    emit_decor(decor.suffix(), default_suffix);
  }

  void render_table(const TableVisit& visit) {
    const Table& table = *visit.table;
    const Mark mark = collect_sorted_lines(table);
    const std::size_t first = mark.lines;
    const std::size_t end = lines_.size();
    const std::vector<detail::Verbatim>* runs = Access::verbatim(table);
    std::size_t next_run = 0;
    if (visit.count == 0) {
      if (end > first || runs != nullptr) first_table_ = false;
    } else if (visit.array_element || !(table.is_implicit() && end == first)) {
      emit_decor(Access::decor(table).prefix(), first_table_ ? "" : "\n");
      first_table_ = false;
      emit(visit.array_element ? "[[" : "[");
      const std::span<const Key* const> keys(table_keys_.data() + visit.keys, visit.count);
      render_key_path(keys, &Access::header_path(table), visit.count, "", "");
      emit(visit.array_element ? "]]" : "]");
      emit_decor(Access::decor(table).suffix(), "");
      end_line(Access::line_ending(table));
    }
    for (std::size_t i = first; i < end; ++i) {
      emit_runs_before(runs, next_run, lines_[i].order);
      if (lines_[i].run != nullptr) {
        emit_verbatim(*lines_[i].run);
        continue;
      }
      render_line_keys(lines_[i], "", " ");
      emit("=");
      render_value(*lines_[i].value, " ", "");
      end_line(Access::line_ending(*line_keys_[lines_[i].keys + lines_[i].count - 1]));
    }
    emit_runs_before(runs, next_run, Access::no_position);
    drop_lines(mark);
  }

  std::string out_;
  const detail::TextStore* store_ = nullptr;
  std::span<const Splice> splices_;
  bool first_table_ = true;
  bool header_visited_ = false;  // while collecting
  bool missing_line_break_ = false;

  std::vector<TableVisit> tables_;
  std::vector<const Key*> table_keys_;
  std::vector<Line> lines_;
  std::vector<const Key*> line_keys_;
  std::vector<const Key*> path_;  // while collecting: the keys down to here
};

}  // namespace

std::string Document::render() const { return Renderer().render(*this); }

}  // namespace vorn::toml::edit
