#pragma once
// Markdown pipe tables whose columns are padded to equal display width, so
// every line of a table is equally wide in a terminal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::eval {

enum class ColumnAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

struct TableColumn {
  std::string header;
  // Cells (the header included) wider than this are cut with "…"; absent: never cut.
  std::optional<std::size_t> max_width;
  ColumnAlign align = ColumnAlign::Left;
};

// The header line, the alignment line and one line per row, each ending in a
// line feed; the empty text without columns. Rows may be shorter (missing
// cells are empty) or longer (extra cells are dropped) than the columns.
std::string render_markdown_table(const std::vector<TableColumn>& columns,
                                  const std::vector<std::vector<std::string>>& rows);

// One cell: line breaks become spaces and "|" becomes "\|"; then, when wider
// than `max_width`, cut to fit with "…" (wide characters that do not fit whole
// are dropped; zero-width ones are kept).
std::string fit_table_cell(std::string_view text, std::optional<std::size_t> max_width);

// "| cell | cell |" without the line feed; each cell padded to its column's width.
std::string render_table_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
                             const std::vector<ColumnAlign>& aligns);

}  // namespace vorn::eval
