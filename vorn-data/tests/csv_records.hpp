#pragma once
// What the data tests read CSV input into: all its records at once, as the
// record reader hands them out, and the columns inferred from them.

#include <string>
#include <string_view>
#include <vector>

#include "vorn-data/src/csv_reader.hpp"
#include "vorn-data/src/ingest.hpp"

namespace vorn::data {

// Every record's fields, the header first.
using Records = std::vector<std::vector<std::string>>;

inline DataResult<Records> read_records(CsvSource& source) {
  CsvRecordReader reader(source);
  Records records;
  while (true) {
    auto more = reader.next();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return records;
    records.emplace_back(reader.fields().begin(), reader.fields().end());
  }
}

inline DataResult<Records> read_records(std::string_view text) {
  CsvTextSource source(text);
  return read_records(source);
}

// The columns inferred from the records of `text`, the header naming them.
inline DataResult<std::vector<ColumnInfo>> inferred_columns(std::string_view text) {
  auto records = read_records(text);
  if (!records) return std::unexpected(std::move(records.error()));
  if (records->empty()) return std::vector<ColumnInfo>{};
  const auto views = [](const std::vector<std::string>& record) {
    return std::vector<std::string_view>(record.begin(), record.end());
  };
  ColumnInference inference(views(records->front()));
  for (std::size_t r = 1; r < records->size(); ++r) inference.add_row(views((*records)[r]));
  return inference.columns();
}

}  // namespace vorn::data
