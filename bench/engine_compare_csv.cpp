// One side of the CSV reader comparison (bench/engine_compare.py): reads
// inputs (each a 4-byte little-endian length and the bytes) and prints, per
// input, one line: the failure's text, or every field of every record with
// the inferred type and empty-cell count of each column.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "vorn-data/src/csv_reader.hpp"
#include "vorn-data/src/ingest.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string line;
  auto escaped = [&](std::string_view field) {
    for (const char c : field) {
      if (c == '\n') line += "\\n";
      else if (c == '\\') line += "\\\\";
      else if (c == '|') line += "\\|";
      else line += c;
    }
  };
  for (std::size_t pos = 0; pos + 4 <= file.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + pos);
    const std::size_t size = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::size_t>(p[3]) << 24;
    std::string input(file.data() + pos + 4, size);
    pos += 4 + size;
    line.clear();
    auto table = vorn::data::parse_csv(std::move(input));
    if (!table) {
      line = "error ";
      escaped(table.error().display());
    } else {
      line = "rows " + std::to_string(table->row_count());
      for (std::size_t c = 0; c < table->width(); ++c) {
        line += '|';
        escaped(table->header(c));
      }
      for (std::size_t r = 0; r < table->row_count(); ++r) {
        for (std::size_t c = 0; c < table->width(); ++c) {
          line += '|';
          escaped(table->cell(r, c));
        }
      }
      for (const auto& column : vorn::data::infer_columns(*table)) {
        line += " " + std::to_string(static_cast<int>(column.dtype)) + "/" + std::to_string(column.null_count);
      }
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
