// One side of the CSV reader comparison (bench/engine_compare.py): reads
// inputs (each a 4-byte little-endian length and the bytes) and prints, per
// input, one line: the failure's text, or every field of every record with
// the inferred type and empty-cell count of each column.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
    // The records as the reader hands them out, the header first.
    vorn::data::CsvTextSource source(input);
    vorn::data::CsvRecordReader reader(source);
    std::vector<std::vector<std::string>> records;
    std::string failure;
    while (true) {
      auto more = reader.next();
      if (!more) failure = more.error().display();
      if (!more || !*more) break;
      records.emplace_back(reader.fields().begin(), reader.fields().end());
    }
    if (!failure.empty()) {
      line = "error ";
      escaped(failure);
    } else {
      line = "rows " + std::to_string(records.empty() ? 0 : records.size() - 1);
      for (const auto& record : records) {
        for (const std::string& field : record) {
          line += '|';
          escaped(field);
        }
      }
      if (!records.empty()) {
        const auto views = [](const std::vector<std::string>& record) {
          return std::vector<std::string_view>(record.begin(), record.end());
        };
        vorn::data::ColumnInference inference(views(records.front()));
        for (std::size_t r = 1; r < records.size(); ++r) inference.add_row(views(records[r]));
        for (const auto& column : inference.columns()) {
          line += " " + std::to_string(static_cast<int>(column.dtype)) + "/" + std::to_string(column.null_count);
        }
      }
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
