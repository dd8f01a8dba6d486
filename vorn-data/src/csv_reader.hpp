#pragma once
// The CSV reader of the data store. Dialect: fields separated by ",", records
// ended by "\n", "\r" or "\r\n"; completely empty lines are skipped; a field
// that begins with a double quote runs to the next lone double quote (a
// doubled one stands for one quote, anything after the closing quote up to
// the next separator is appended); a UTF-8 byte-order mark at the start is
// skipped; no escapes, comments or trimming. Every record must hold as many
// fields as the first one (the header) and be valid UTF-8.
//
// The whole input is read into one buffer and the fields are compacted in
// place, so a field is a view into that buffer and reading allocates nothing
// per field.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-data/src/error.hpp"

namespace vorn::data {

class CsvTable {
 public:
  // Number of header fields (0 for an input without any record).
  std::size_t width() const { return width_; }
  // Number of records after the header.
  std::size_t row_count() const { return width_ == 0 ? 0 : ends_.size() / width_ - 1; }
  std::string_view header(std::size_t column) const { return field(column); }
  std::string_view cell(std::size_t row, std::size_t column) const { return field((row + 1) * width_ + column); }

 private:
  friend DataResult<CsvTable> parse_csv(std::string bytes);
  std::string_view field(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return {buffer_.data() + begin, ends_[index] - begin};
  }
  std::string buffer_;                // field bytes, one after the other
  std::vector<std::uint64_t> ends_;   // end offset of each field in buffer_
  std::size_t width_ = 0;
};

// Parses a whole CSV input. Failures are the `Csv` variant with the reader's
// texts: the field-count mismatch and the invalid UTF-8 of a record, both
// naming the record's ordinal (the header is record 0) and the line and byte
// offset at which reading that record began.
DataResult<CsvTable> parse_csv(std::string bytes);

// Reads a whole regular file. The path is raw bytes; a path holding a NUL
// byte, a failure to open or read, and anything but a regular file are the
// `Csv` variant with the operating system's text.
DataResult<std::string> read_csv_file(std::string_view path);

}  // namespace vorn::data
