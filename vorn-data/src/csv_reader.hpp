#pragma once
// The CSV reader of the data store. Dialect: fields separated by ",", records
// ended by "\n", "\r" or "\r\n"; completely empty lines are skipped; a field
// that begins with a double quote runs to the next lone double quote (a
// doubled one stands for one quote, anything after the closing quote up to
// the next separator is appended); a UTF-8 byte-order mark at the start is
// skipped; no escapes, comments or trimming. Every record must hold as many
// fields as the first one (the header) and be valid UTF-8.
//
// Records are read one at a time from a source through a window of the input,
// so reading holds one record's fields and a window of bounded size (grown
// only for a record longer than the window) whatever the input's size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fd.hpp"
#include "vorn-data/src/error.hpp"

namespace vorn::data {

// Where CSV bytes come from.
class CsvSource {
 public:
  virtual ~CsvSource() = default;
  // Reads up to `room` bytes into `into`; 0 at the end of the input.
  virtual DataResult<std::size_t> read(char* into, std::size_t room) = 0;
};

// An input held in memory.
class CsvTextSource final : public CsvSource {
 public:
  explicit CsvTextSource(std::string_view text) : text_(text) {}
  DataResult<std::size_t> read(char* into, std::size_t room) override;

 private:
  std::string_view text_;
};

// A regular file, opened close-on-exec and non-blocking (a FIFO or a device
// never stalls the open), which can be read again from its start.
class CsvFile final : public CsvSource {
 public:
  // The path is raw bytes; a path holding a NUL byte, a failure to open, and
  // anything but a regular file are the `Csv` variant with the system's text.
  static DataResult<CsvFile> open(std::string_view path);
  DataResult<std::size_t> read(char* into, std::size_t room) override;
  DataResult<void> rewind();

 private:
  explicit CsvFile(fs::UniqueFd fd) : fd_(std::move(fd)) {}
  fs::UniqueFd fd_;
};

// Reads the records of a source in order. The header is record 0; failures
// are the `Csv` variant with the reader's texts: the field-count mismatch and
// the invalid UTF-8 of a record, both naming the record's ordinal and the
// line and byte offset at which reading that record began, and a NUL byte in
// a header field.
class CsvRecordReader {
 public:
  explicit CsvRecordReader(CsvSource& source);

  // Reads the next record: false at the end of the input. Its fields stay
  // valid until the next call.
  DataResult<bool> next();
  std::span<const std::string_view> fields() const { return fields_; }
  // The number of fields of the header (0 before it was read).
  std::size_t width() const { return width_; }
  // The records read so far, the header included.
  std::uint64_t records_read() const { return record_; }

 private:
  // Where the reading of a record began.
  struct Position {
    std::uint64_t record;
    std::uint64_t line;
    std::uint64_t byte;
  };

  // Reads more input into the window, keeping its unread part; false at the end.
  DataResult<bool> fill();
  // Skips the line ends before a record; false when the window ran out first.
  bool skip_line_ends();
  // Reads one record from the window into the field buffer; false when the
  // window ends before the record does (nothing is consumed then).
  bool read_buffered_record();
  DataResult<void> check_record() const;

  CsvSource& source_;
  std::string window_;
  std::size_t begin_ = 0;        // first unread byte of the window
  std::size_t end_ = 0;          // end of the bytes read into the window
  std::uint64_t window_offset_ = 0;  // input offset of the window's first byte
  bool at_end_ = false;          // the source has no more bytes
  bool started_ = false;         // the byte-order mark was looked for

  bool in_record_ = false;  // a record's reading began and it is not read whole yet
  Position at_{};
  std::size_t record_start_ = 0;  // window offset of the record's first byte after its line ends
  std::uint64_t line_ = 1;
  std::uint64_t record_ = 0;
  std::size_t width_ = 0;

  std::string field_bytes_;         // the record's fields, one after the other
  std::vector<std::size_t> ends_;   // the end of each field in field_bytes_
  std::vector<std::string_view> fields_;
};

}  // namespace vorn::data
