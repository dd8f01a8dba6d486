#include "vorn-tools/src/search_file.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/text/utf8.hpp"
#include "vorn-tools/src/literal_search.hpp"

namespace vorn::tools {

std::optional<SearchedFile> open_searched_file(const char* path) {
  // Non-blocking, so that a file swapped for a FIFO since the walk saw it
  // cannot stall the open.
  fs::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat status;
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return SearchedFile{std::move(fd), static_cast<std::uint64_t>(status.st_size)};
}

bool FileSearcher::read_more(const SearchedFile& file, std::uint64_t offset, std::size_t held, std::size_t& got,
                             bool& at_end) {
  if (buffer_.size() < held + chunk_) {
    if (held > kLongestSearchedLine) return false;
    try {
      buffer_.resize(std::max(held + chunk_, buffer_.size() * 2));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  ssize_t read;
  do {
    read = ::pread(file.fd.get(), buffer_.data() + held, chunk_, static_cast<off_t>(offset));
  } while (read < 0 && errno == EINTR);
  if (read < 0) return false;
  got = static_cast<std::size_t>(read);
  // A short read once the size seen at the open is reached is the end;
  // before that (or when the file grew) another read tells.
  at_end = got == 0 || (got < chunk_ && offset + got >= file.size);
  return true;
}

RangeResult FileSearcher::search(const SearchedFile& file, std::uint64_t begin, std::uint64_t end,
                                 std::string_view hit_path, std::size_t limit, const RangeStop& stop) {
  RangeResult result;

  std::uint64_t offset = begin;  // the file offset of buffer_[0]
  std::size_t held = 0;          // bytes at the buffer's front not yet taken as whole lines
  if (begin > 0) {
    // The range's first line starts after the first line feed at or after
    // begin - 1; when none comes before end - 1, no line starts in the range.
    offset = begin - 1;
    while (true) {
      if (stop.raised()) return {};
      std::size_t got = 0;
      bool ends_file = false;
      if (!read_more(file, offset, 0, got, ends_file)) return {};
      const std::size_t scanned = static_cast<std::size_t>(std::min<std::uint64_t>(got, end - 1 - offset));
      if (const void* line_feed = std::memchr(buffer_.data(), '\n', scanned); line_feed != nullptr) {
        const std::size_t skipped = static_cast<std::size_t>(static_cast<const char*>(line_feed) - buffer_.data()) + 1;
        held = got - skipped;
        std::memmove(buffer_.data(), buffer_.data() + skipped, held);
        offset += skipped;
        break;
      }
      result.searched = true;
      if (scanned < got || ends_file) return result;
      offset += got;
    }
  }

  std::uint64_t number = 1;  // the number of the first line in the buffer
  bool collecting = limit > 0;
  bool at_end = false;
  while (offset < end) {
    if (stop.raised()) return {};
    std::size_t filled = held;
    if (!at_end) {
      std::size_t got = 0;
      if (!read_more(file, offset + held, held, got, at_end)) return {};
      filled += got;
    }
    // Only whole lines are checked and matched, the last line once the file ends.
    std::size_t complete = filled;
    if (!at_end) {
      const void* last = ::memrchr(buffer_.data() + held, '\n', filled - held);
      if (last == nullptr) {
        held = filled;
        continue;
      }
      complete = static_cast<std::size_t>(static_cast<const char*>(last) - buffer_.data()) + 1;
    }
    // Lines that start at or after `end` belong to the next range.
    bool last_lines = at_end;
    if (offset + complete > end) {
      const std::size_t from = static_cast<std::size_t>(end - 1 - offset);
      const void* line_feed = std::memchr(buffer_.data() + from, '\n', complete - from);
      if (line_feed != nullptr) complete = static_cast<std::size_t>(static_cast<const char*>(line_feed) - buffer_.data()) + 1;
      last_lines = true;
    }
    const std::string_view text(buffer_.data(), complete);
    // One pass finds the line feeds and whether anything needs checking as
    // UTF-8 beyond ASCII.
    const TextShape shape = shape_of_text(text);
    if (shape.first_non_ascii != std::string_view::npos && !text::is_valid_utf8(text.substr(shape.first_non_ascii))) {
      return {};
    }
    if (collecting) {
      pattern_.for_each_matching_line(text, number, [&](std::uint64_t line_number, std::string_view line) {
        result.hits.push_back(Hit{std::string(hit_path), line_number, std::string(line)});
        collecting = result.hits.size() < limit;
        return collecting;
      });
    }
    number += shape.line_feeds;
    result.line_feeds += shape.line_feeds;
    if (last_lines) break;
    held = filled - complete;
    std::memmove(buffer_.data(), buffer_.data() + complete, held);
    offset += complete;
  }
  result.searched = true;
  return result;
}

}  // namespace vorn::tools
