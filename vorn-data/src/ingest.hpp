#pragma once
// CSV ingest: a whole CSV file loaded into one table with an inferred type per
// column, recorded in the dataset registry. The file is streamed twice, once
// to check it and infer the types, once to insert its rows, so memory stays
// bounded whatever its size.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-data/src/dtype.hpp"
#include "vorn-data/src/error.hpp"
#include "vorn-data/src/store/connection.hpp"

namespace vorn::data {

struct ColumnInfo {
  std::string name;  // the header cell, verbatim
  Dtype dtype;
  std::uint64_t null_count;  // data rows whose cell in this column is empty
};

struct IngestReport {
  std::string table;   // as the caller gave it
  std::string source;  // the CSV path's text (invalid UTF-8 replaced by U+FFFD)
  std::uint64_t row_count;
  std::vector<ColumnInfo> columns;  // header order
};

// A double quote, the text with every double quote doubled, a double quote.
std::string quote_identifier(std::string_view name);

// Infers the columns of a CSV from its rows, one at a time: integer when
// every non-empty cell is a 64-bit integer, else real when every one is a
// floating-point number, else text; a column without non-empty cells is
// integer.
class ColumnInference {
 public:
  explicit ColumnInference(std::span<const std::string_view> header);
  void add_row(std::span<const std::string_view> cells);
  std::uint64_t row_count() const { return rows_; }
  std::vector<ColumnInfo> columns() const;

 private:
  std::vector<ColumnInfo> columns_;
  std::vector<bool> integer_;
  std::vector<bool> real_;
  std::uint64_t rows_ = 0;
};

// Loads the CSV file at `csv_path` (raw path bytes) into `table`, replacing
// any table of that name. Nothing is written before the file has been read
// and checked whole; the drop, the creation, the rows and the registry row
// then commit together, so a failed load leaves the old table and its
// registry row as they were. A file that changes between its two readings
// (other rows, or a cell that no longer fits its column's type) fails the
// load with "the file changed while it was loaded".
DataResult<IngestReport> ingest_csv(sqlite3* db, std::string_view csv_path, std::string_view table);

}  // namespace vorn::data
