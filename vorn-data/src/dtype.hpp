#pragma once
// The column types of the data store.

#include <string_view>

namespace vorn::data {

enum class Dtype { integer, real, text };

// "integer", "real", "text": the word in reports and summaries.
constexpr std::string_view dtype_word(Dtype dtype) {
  switch (dtype) {
    case Dtype::integer: return "integer";
    case Dtype::real: return "real";
    case Dtype::text: return "text";
  }
  return "text";
}

// "INTEGER", "REAL", "TEXT": the declared type of a loaded column.
constexpr std::string_view dtype_sql_type(Dtype dtype) {
  switch (dtype) {
    case Dtype::integer: return "INTEGER";
    case Dtype::real: return "REAL";
    case Dtype::text: return "TEXT";
  }
  return "TEXT";
}

}  // namespace vorn::data
