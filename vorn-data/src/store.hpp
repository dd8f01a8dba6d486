#pragma once
// The store interface of the tabular data store: one database, three
// operations. A store lives for one call and closes its database when dropped.

#include <cstdint>
#include <string_view>

#include "vorn-data/src/error.hpp"
#include "vorn-data/src/ingest.hpp"
#include "vorn-data/src/query.hpp"
#include "vorn-data/src/summary.hpp"

namespace vorn::data {

class DataStore {
 public:
  virtual ~DataStore() = default;
  // `csv_path` is the raw path bytes.
  virtual DataResult<IngestReport> ingest_csv(std::string_view csv_path, std::string_view table) = 0;
  virtual DataResult<QueryResult> query(std::string_view sql, std::uint64_t row_cap) = 0;
  virtual DataResult<TableSummary> summarize(std::string_view table) = 0;
};

}  // namespace vorn::data
