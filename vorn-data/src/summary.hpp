#pragma once
// Table summaries: the row count and, per column, the null and distinct
// counts and for numeric columns descriptive statistics.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-data/src/dtype.hpp"
#include "vorn-data/src/error.hpp"
#include "vorn-data/src/store/connection.hpp"

namespace vorn::data {

struct NumericSummary {
  std::uint64_t count = 0;
  double mean = 0.0;
  double std = 0.0;  // sample standard deviation
  double min = 0.0;
  double q25 = 0.0;
  double q50 = 0.0;
  double q75 = 0.0;
  double max = 0.0;
};

struct ColumnSummary {
  std::string name;
  Dtype dtype;
  std::uint64_t null_count;
  std::uint64_t distinct_count;
  std::optional<NumericSummary> describe;  // integer and real columns only
};

struct TableSummary {
  std::string table;  // as the caller gave it
  std::uint64_t row_count;
  std::vector<ColumnSummary> columns;  // declaration order
};

// The dtype a declared column type stands for: INT... integer; REA..., FLOA...
// and DOUB... real; anything else (NUMERIC, BIGINT, DATE, none) text.
Dtype dtype_from_declared_type(std::string_view declared);

// Statistics of values sorted ascending; quartiles interpolate linearly.
NumericSummary describe_numeric(std::span<const double> sorted);

DataResult<TableSummary> summarize_table(sqlite3* db, std::string_view table);

}  // namespace vorn::data
