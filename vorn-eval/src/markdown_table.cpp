/*
 * Renders Markdown pipe tables whose lines line up in a terminal. Each cell first goes through
 * fit_table_cell, which escapes it and, when a column has a maximum width, cuts it to fit with an
 * ellipsis. render_markdown_table then sets each column's width to its widest fitted cell, with a
 * floor of three. It writes the header row, an alignment line of dashes and colons, and one body
 * row per input row through render_table_row. That function pads by display width, not bytes.
 * Widths are settled only after every cell is fitted, so the padding matches the text actually
 * printed.
 */
#include "vorn-eval/src/markdown_table.hpp"

#include <algorithm>

#include "platform/text/display_width.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::eval {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
// Center columns get w-2 dashes between two colons and Right columns get w-1, so a width of 3
// keeps at least one dash and keeps those subtractions from underflowing.
constexpr std::size_t kMinimumWidth = 3;

// Works byte by byte, which is fine because '\n', '\r' and '|' never occur inside a multi-byte
// UTF-8 sequence. A "\r\n" pair becomes two spaces.
std::string escape_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n' || c == '\r') out += ' ';
    else if (c == '|') out += "\\|";
    else out += c;
  }
  return out;
}

}  // namespace

std::string fit_table_cell(std::string_view text, std::optional<std::size_t> max_width) {
  std::string escaped = escape_cell(text);
  // Width is measured after escaping, so each "\|" counts two columns.
  if (!max_width || text::display_width(escaped) <= *max_width) return escaped;
  // Even the ellipsis needs one column, and without this return `room` below would underflow.
  if (*max_width == 0) return {};
  const std::size_t room = *max_width - 1;
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < escaped.size()) {
    std::size_t next = pos;
    // Takes whole code points until the next one would pass `room`. For example, with max_width 5,
    // "abcdefgh" gives room 4, keeps "abcd" and ends as "abcd…". A width-2 character met when used
    // is 3 is dropped, so the result is one column short.
    const unsigned w = text::character_width(text::next_code_point(escaped, next));
    if (used + w > room) break;
    used += w;
    pos = next;
  }
  // `pos` always sits on a code point boundary, so the cut never splits a UTF-8 sequence.
  escaped.resize(pos);
  escaped += kEllipsis;
  return escaped;
}

// `aligns` must have at least as many entries as `widths`. Cells past the end of `cells` print as
// empty.
std::string render_table_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
                             const std::vector<ColumnAlign>& aligns) {
  std::string line = "|";
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string empty;
    const std::string& cell = i < cells.size() ? cells[i] : empty;
    const std::size_t cell_width = text::display_width(cell);
    // Clamped at zero, so a cell wider than its column prints unpadded instead of underflowing.
    const std::size_t pad = widths[i] > cell_width ? widths[i] - cell_width : 0;
    std::size_t before = 0;
    // Center puts the smaller half of the padding first. For example, a width of 5 with "ab" gives
    // 1 space before and 2 after.
    if (aligns[i] == ColumnAlign::Center) before = pad / 2;
    else if (aligns[i] == ColumnAlign::Right) before = pad;
    line += ' ';
    line.append(before, ' ');
    line += cell;
    line.append(pad - before, ' ');
    line += " |";
  }
  return line;
}

std::string render_markdown_table(const std::vector<TableColumn>& columns,
                                  const std::vector<std::vector<std::string>>& rows) {
  if (columns.empty()) return {};
  std::vector<std::string> headers;
  std::vector<std::size_t> widths;
  std::vector<ColumnAlign> aligns;
  for (const TableColumn& column : columns) {
    headers.push_back(fit_table_cell(column.header, column.max_width));
    widths.push_back(std::max(kMinimumWidth, text::display_width(headers.back())));
    aligns.push_back(column.align);
  }
  std::vector<std::vector<std::string>> body;
  body.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<std::string>& fitted = body.emplace_back();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // Only `columns.size()` cells are read, so extra row cells are dropped and missing ones
      // become empty.
      fitted.push_back(fit_table_cell(i < row.size() ? std::string_view(row[i]) : std::string_view(),
                                      columns[i].max_width));
      widths[i] = std::max(widths[i], text::display_width(fitted.back()));
    }
  }
  // Each alignment cell below is " " plus w characters plus " |", the same shape as a padded row
  // cell, so every line has equal width.
  std::string table = render_table_row(headers, widths, aligns) + "\n|";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t w = widths[i];
    table += ' ';
    switch (aligns[i]) {
      case ColumnAlign::Left:
        table.append(w, '-');
        break;
      case ColumnAlign::Center:
        table += ':';
        table.append(w - 2, '-');
        table += ':';
        break;
      case ColumnAlign::Right:
        table.append(w - 1, '-');
        table += ':';
        break;
    }
    table += " |";
  }
  table += '\n';
  for (const auto& fitted : body) {
    table += render_table_row(fitted, widths, aligns);
    table += '\n';
  }
  return table;
}

}  // namespace vorn::eval
