/*
 * Turns each DataError variant into its fixed display text, putting the carried detail into it
 * wherever the variant has one; empty_csv ignores its detail.
 */
#include "vorn-data/src/error.hpp"

#include <fmt/format.h>

namespace vorn::data {

std::string DataError::display() const {
  switch (kind_) {
    case Kind::sqlite: return fmt::format("sqlite error: {}", detail_);
    case Kind::csv: return fmt::format("csv error: {}", detail_);
    case Kind::io: return fmt::format("io error: {}", detail_);
    case Kind::invalid_identifier:
      return fmt::format(
          "invalid SQL identifier `{}`: table names may not be empty or contain NUL / double-quote characters",
          detail_);
    case Kind::no_such_table: return fmt::format("no such table: `{}`", detail_);
    case Kind::empty_csv: return "empty csv: no header row";
    case Kind::invalid_notebook: return fmt::format("invalid notebook: {}", detail_);
  }
  // Reached only for a kind value outside the enumerators; the bare detail is then the display
  // text.
  return detail_;
}

}  // namespace vorn::data
