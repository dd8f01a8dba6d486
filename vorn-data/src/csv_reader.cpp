#include "vorn-data/src/csv_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/fs/read.hpp"
#include "platform/text/os_error.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::data {
namespace {

// Bytes that end an unquoted field.
constexpr bool ends_unquoted(char c) { return c == ',' || c == '\n' || c == '\r'; }

constexpr std::uint64_t every_byte(std::uint8_t value) { return 0x0101010101010101ULL * value; }

// The high bit of each byte of `word` that equals zero (exact, no false positives).
constexpr std::uint64_t zero_bytes(std::uint64_t word) {
  constexpr std::uint64_t low7 = every_byte(0x7F);
  return ~(((word & low7) + low7) | word | low7);
}

// The high bit of each byte of `word` that ends an unquoted field.
constexpr std::uint64_t separator_bytes(std::uint64_t word) {
  return zero_bytes(word ^ every_byte(',')) | zero_bytes(word ^ every_byte('\n')) |
         zero_bytes(word ^ every_byte('\r'));
}

std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Moves the unquoted bytes from `pos` up to the next separator or the end of
// the input down to `out` (never past `pos`), eight bytes at a time where
// possible. Once `out` trails `pos` by a whole word, each word can be stored
// whole before its separator is known, since the store ends at or before
// `pos`; closer than that, only the bytes before the separator move.
void copy_unquoted(char* data, std::size_t size, std::size_t& pos, std::size_t& out) {
  if (pos - out >= 8) {
    while (pos + 8 <= size) {
      const std::uint64_t word = load_word(data + pos);
      std::memcpy(data + out, data + pos, 8);
      const std::uint64_t found = separator_bytes(word);
      if (found != 0) {
        const std::size_t length = static_cast<std::size_t>(std::countr_zero(found)) / 8;
        pos += length;
        out += length;
        return;
      }
      pos += 8;
      out += 8;
    }
  }
  while (pos < size && !ends_unquoted(data[pos])) data[out++] = data[pos++];
}

// Where the reading of a record began.
struct Position {
  std::uint64_t record;
  std::uint64_t line;
  std::uint64_t byte;
};

DataError field_count_error(const Position& at, std::size_t found, std::size_t expected) {
  return DataError::csv(fmt::format(
      "CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the previous record has {} fields",
      at.record, at.line, at.byte, found, expected));
}

DataError utf8_error(const Position& at, std::size_t field, std::size_t valid_up_to) {
  return DataError::csv(fmt::format(
      "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8 in field {} near byte "
      "index {}",
      at.record, at.line, field, at.byte, field, valid_up_to));
}

// A column name becomes an SQL identifier, and SQLite reads statement text
// only up to a NUL byte.
DataError header_nul_error(const Position& at, std::size_t field, std::size_t index) {
  return DataError::csv(fmt::format(
      "CSV parse error: record {} (line {}, field: {}, byte: {}): NUL byte in the column name of field {} at byte "
      "index {}",
      at.record, at.line, field, at.byte, field, index));
}

}  // namespace

DataResult<std::string> read_csv_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(DataError::csv("file name contained an unexpected NUL byte"));
  }
  auto bytes = fs::read_regular_file(std::string(path));
  if (bytes) return std::move(*bytes);
  const fs::ReadError& error = bytes.error();
  if (error.kind == fs::ReadError::Kind::not_regular) {
    if (S_ISDIR(error.file_type)) return std::unexpected(DataError::csv(text::os_error_text(EISDIR)));
    return std::unexpected(DataError::csv("not a regular file"));
  }
  return std::unexpected(DataError::csv(text::os_error_text(error.code)));
}

DataResult<CsvTable> parse_csv(std::string bytes) {
  CsvTable table;
  table.buffer_ = std::move(bytes);
  char* const data = table.buffer_.data();
  const std::size_t size = table.buffer_.size();

  std::size_t pos = 0;
  if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) pos = 3;
  // Splitting valid UTF-8 at ASCII bytes leaves valid pieces, so one check of
  // the whole input spares the per-field checks in the common case.
  const bool check_fields = !text::is_valid_utf8(std::string_view(data + pos, size - pos));

  // Room for fields of eight bytes on average; untouched capacity costs no
  // memory, and files of shorter fields grow the table as usual.
  table.ends_.reserve(size / 8 + 16);

  std::size_t out = 0;
  std::uint64_t line = 1;
  std::uint64_t record = 0;
  std::size_t width = 0;

  // Copies the bytes [from, to) to the write position.
  auto copy = [&](std::size_t from, std::size_t to) {
    if (from != out) std::memmove(data + out, data + from, to - from);
    out += to - from;
  };

  while (true) {
    // The header's reading begins at byte 0, before any byte-order mark.
    const Position at{record, line, record == 0 ? 0 : pos};
    // Line ends before a record (empty lines, or the "\n" of a "\r\n" pair
    // whose "\r" ended the previous record) belong to this record's reading.
    while (pos < size && (data[pos] == '\n' || data[pos] == '\r')) {
      line += data[pos] == '\n' ? 1 : 0;
      ++pos;
    }
    if (pos == size) break;

    const std::size_t first_field = table.ends_.size();
    bool record_done = false;
    while (!record_done) {
      if (pos < size && data[pos] == '"') {
        ++pos;
        // Inside quotes: up to the next lone double quote, or the end of input.
        while (true) {
          const char* quote = static_cast<const char*>(std::memchr(data + pos, '"', size - pos));
          const std::size_t stop = quote == nullptr ? size : static_cast<std::size_t>(quote - data);
          line += static_cast<std::uint64_t>(std::count(data + pos, data + stop, '\n'));
          copy(pos, stop);
          pos = stop;
          if (pos == size) break;
          ++pos;  // the quote
          if (pos < size && data[pos] == '"') {
            data[out++] = '"';
            ++pos;
            continue;
          }
          break;
        }
      }
      // Unquoted bytes: a whole unquoted field, or what follows a closing quote.
      copy_unquoted(data, size, pos, out);
      table.ends_.push_back(out);
      if (pos == size) {
        record_done = true;
      } else if (data[pos] == ',') {
        ++pos;
        // A separator at the very end still opens one last, empty field.
        if (pos == size) {
          table.ends_.push_back(out);
          record_done = true;
        }
      } else {
        line += data[pos] == '\n' ? 1 : 0;
        ++pos;
        record_done = true;
      }
    }

    const std::size_t fields = table.ends_.size() - first_field;
    if (record == 0) {
      width = fields;
    } else if (fields != width) {
      return std::unexpected(field_count_error(at, fields, width));
    }
    if (check_fields) {
      for (std::size_t f = 0; f < fields; ++f) {
        const std::size_t index = first_field + f;
        const std::size_t begin = index == 0 ? 0 : table.ends_[index - 1];
        auto valid = text::validate_utf8(std::string_view(data + begin, table.ends_[index] - begin));
        if (!valid) return std::unexpected(utf8_error(at, f, valid.error().valid_up_to));
      }
    }
    if (record == 0) {
      for (std::size_t f = 0; f < fields; ++f) {
        const std::size_t begin = f == 0 ? 0 : table.ends_[f - 1];
        const std::string_view name(data + begin, table.ends_[f] - begin);
        if (const std::size_t nul = name.find('\0'); nul != std::string_view::npos) {
          return std::unexpected(header_nul_error(at, f, nul));
        }
      }
    }
    ++record;
  }

  table.buffer_.resize(out);
  table.width_ = width;
  return table;
}

}  // namespace vorn::data
