#include "vorn-data/src/csv_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>
#include "platform/text/os_error.hpp"
#include "platform/text/utf8.hpp"

namespace vorn::data {
namespace {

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

// The first byte at or after `pos` that ends an unquoted field, or `size`;
// eight bytes at a time where possible.
std::size_t unquoted_end(const char* data, std::size_t pos, std::size_t size) {
  for (; pos + 8 <= size; pos += 8) {
    const std::uint64_t found = separator_bytes(load_word(data + pos));
    if (found != 0) return pos + static_cast<std::size_t>(std::countr_zero(found)) / 8;
  }
  while (pos < size && data[pos] != ',' && data[pos] != '\n' && data[pos] != '\r') ++pos;
  return pos;
}

// The window starts at this size, enough for the records of most files.
constexpr std::size_t window_bytes = std::size_t{256} << 10;

DataError field_count_error(std::uint64_t record, std::uint64_t line, std::uint64_t byte, std::size_t found,
                            std::size_t expected) {
  return DataError::csv(fmt::format(
      "CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the previous record has {} fields",
      record, line, byte, found, expected));
}

DataError utf8_error(std::uint64_t record, std::uint64_t line, std::uint64_t byte, std::size_t field,
                     std::size_t valid_up_to) {
  return DataError::csv(fmt::format(
      "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8 in field {} near byte "
      "index {}",
      record, line, field, byte, field, valid_up_to));
}

// A column name becomes an SQL identifier, and SQLite reads statement text
// only up to a NUL byte.
DataError header_nul_error(std::uint64_t record, std::uint64_t line, std::uint64_t byte, std::size_t field,
                           std::size_t index) {
  return DataError::csv(fmt::format(
      "CSV parse error: record {} (line {}, field: {}, byte: {}): NUL byte in the column name of field {} at byte "
      "index {}",
      record, line, field, byte, field, index));
}

DataError os_failure(int code) { return DataError::csv(text::os_error_text(code)); }

}  // namespace

// ---------------------------------------------------------------- sources

DataResult<std::size_t> CsvTextSource::read(char* into, std::size_t room) {
  const std::size_t taken = std::min(room, text_.size());
  std::memcpy(into, text_.data(), taken);
  text_.remove_prefix(taken);
  return taken;
}

DataResult<CsvFile> CsvFile::open(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(DataError::csv("file name contained an unexpected NUL byte"));
  }
  fs::UniqueFd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(os_failure(errno));
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(os_failure(errno));
  if (S_ISDIR(status.st_mode)) return std::unexpected(os_failure(EISDIR));
  if (!S_ISREG(status.st_mode)) return std::unexpected(DataError::csv("not a regular file"));
  return CsvFile(std::move(fd));
}

DataResult<std::size_t> CsvFile::read(char* into, std::size_t room) {
  while (true) {
    const ssize_t got = ::read(fd_.get(), into, room);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(os_failure(errno));
  }
}

DataResult<void> CsvFile::rewind() {
  if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return std::unexpected(os_failure(errno));
  return {};
}

// ---------------------------------------------------------------- records

CsvRecordReader::CsvRecordReader(CsvSource& source) : source_(source) {}

DataResult<bool> CsvRecordReader::fill() {
  if (at_end_) return false;
  // The unread part moves to the front; a record longer than the window
  // doubles it.
  if (begin_ > 0) {
    std::memmove(window_.data(), window_.data() + begin_, end_ - begin_);
    window_offset_ += begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  if (window_.size() == 0) window_.resize(window_bytes);
  else if (end_ == window_.size()) window_.resize(window_.size() * 2);
  auto got = source_.read(window_.data() + end_, window_.size() - end_);
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got == 0) {
    at_end_ = true;
    return false;
  }
  end_ += *got;
  return true;
}

bool CsvRecordReader::skip_line_ends() {
  const char* data = window_.data();
  while (begin_ < end_ && (data[begin_] == '\n' || data[begin_] == '\r')) {
    line_ += data[begin_] == '\n' ? 1 : 0;
    ++begin_;
  }
  return begin_ < end_;
}

bool CsvRecordReader::read_buffered_record() {
  const char* data = window_.data();
  const std::size_t size = end_;
  std::size_t pos = begin_;
  std::uint64_t line = line_;
  field_bytes_.clear();
  ends_.clear();
  // At the end of the window the record may go on in bytes not read yet;
  // only at the end of the input does the window's end end it.
  const bool window_is_all = at_end_;
  while (true) {
    if (pos < size && data[pos] == '"') {
      ++pos;
      // Inside quotes: up to the next lone double quote, or the end of input.
      while (true) {
        const char* quote = static_cast<const char*>(std::memchr(data + pos, '"', size - pos));
        const std::size_t stop = quote == nullptr ? size : static_cast<std::size_t>(quote - data);
        line += static_cast<std::uint64_t>(std::count(data + pos, data + stop, '\n'));
        field_bytes_.append(data + pos, stop - pos);
        pos = stop;
        if (pos == size) {
          if (!window_is_all) return false;
          break;
        }
        ++pos;  // the quote
        if (pos == size && !window_is_all) return false;  // a doubled quote cannot be told yet
        if (pos < size && data[pos] == '"') {
          field_bytes_.push_back('"');
          ++pos;
          continue;
        }
        break;
      }
    }
    // Unquoted bytes: a whole unquoted field, or what follows a closing quote.
    const std::size_t stop = unquoted_end(data, pos, size);
    field_bytes_.append(data + pos, stop - pos);
    pos = stop;
    if (pos == size && !window_is_all) return false;
    ends_.push_back(field_bytes_.size());
    if (pos == size) break;
    if (data[pos] == ',') {
      ++pos;
      // A separator at the very end still opens one last, empty field.
      if (pos == size) {
        if (!window_is_all) return false;
        ends_.push_back(field_bytes_.size());
        break;
      }
    } else {
      line += data[pos] == '\n' ? 1 : 0;
      ++pos;
      break;
    }
  }
  record_start_ = begin_;
  begin_ = pos;
  line_ = line;
  return true;
}

DataResult<void> CsvRecordReader::check_record() const {
  const std::size_t fields = ends_.size();
  if (at_.record > 0 && fields != width_) {
    return std::unexpected(field_count_error(at_.record, at_.line, at_.byte, fields, width_));
  }
  // Splitting valid UTF-8 at ASCII bytes leaves valid pieces, so one check of
  // the record's bytes spares the per-field checks in the common case.
  const std::string_view raw(window_.data() + record_start_, begin_ - record_start_);
  if (!text::is_valid_utf8(raw)) {
    for (std::size_t f = 0; f < fields; ++f) {
      const std::size_t begin = f == 0 ? 0 : ends_[f - 1];
      auto valid = text::validate_utf8(std::string_view(field_bytes_.data() + begin, ends_[f] - begin));
      if (!valid) return std::unexpected(utf8_error(at_.record, at_.line, at_.byte, f, valid.error().valid_up_to));
    }
  }
  if (at_.record == 0) {
    for (std::size_t f = 0; f < fields; ++f) {
      const std::size_t begin = f == 0 ? 0 : ends_[f - 1];
      const std::string_view name(field_bytes_.data() + begin, ends_[f] - begin);
      if (const std::size_t nul = name.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(header_nul_error(at_.record, at_.line, at_.byte, f, nul));
      }
    }
  }
  return {};
}

DataResult<bool> CsvRecordReader::next() {
  if (!started_) {
    // A byte-order mark is looked for in the first three bytes of the input.
    while (end_ < 3) {
      auto more = fill();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
    }
    if (end_ >= 3 && std::memcmp(window_.data(), "\xEF\xBB\xBF", 3) == 0) begin_ = 3;
    started_ = true;
  }
  if (!in_record_) {
    // The header's reading begins at byte 0, before any byte-order mark; the
    // line ends before a record (empty lines, or the "\n" of a "\r\n" pair
    // whose "\r" ended the previous record) belong to this record's reading.
    at_ = Position{record_, line_, record_ == 0 ? 0 : window_offset_ + begin_};
    in_record_ = true;
  }
  while (!skip_line_ends() || !read_buffered_record()) {
    auto more = fill();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more && begin_ == end_) {
      in_record_ = false;
      return false;
    }
  }
  if (auto checked = check_record(); !checked) return std::unexpected(std::move(checked.error()));
  if (record_ == 0) width_ = ends_.size();
  ++record_;
  in_record_ = false;
  fields_.clear();
  for (std::size_t f = 0; f < ends_.size(); ++f) {
    const std::size_t begin = f == 0 ? 0 : ends_[f - 1];
    fields_.emplace_back(field_bytes_.data() + begin, ends_[f] - begin);
  }
  return true;
}

}  // namespace vorn::data
