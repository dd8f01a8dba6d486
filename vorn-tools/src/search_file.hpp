#pragma once
// Searching one file of a workspace search, or one part of a large file: read
// in chunks through one reused buffer (never the whole file at once), checked
// as UTF-8 chunk by chunk, and matched line by line.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fd.hpp"
#include "vorn-tools/src/pattern.hpp"
#include "vorn-tools/src/search.hpp"

namespace vorn::tools {

// Bytes asked of the system per read.
inline constexpr std::size_t kSearchChunk = 256 * 1024;

// The longest line a search holds in memory. A file with a longer line is
// passed over like a file that cannot be read: its line could not be kept,
// and a file of that kind (a sparse file, a disk image) is no text to search.
inline constexpr std::size_t kLongestSearchedLine = 64 << 20;

inline constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();

// A regular file opened for searching, with the size it had then.
struct SearchedFile {
  fs::UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens `path` for reading; nothing when it cannot be opened or is not a
// regular file (the search passes it over).
std::optional<SearchedFile> open_searched_file(const char* path);

// What one range of a file gave.
struct RangeResult {
  bool searched = false;          // false: the whole file is passed over
  std::vector<Hit> hits;          // numbered from 1 at the range's first line
  std::uint64_t line_feeds = 0;   // in the range's lines
};

// What ends a search of a range early: the whole search stopping, or the
// file being given up by another thread.
struct RangeStop {
  const std::atomic<bool>& search;
  const std::atomic<bool>* file = nullptr;

  bool raised() const {
    return search.load(std::memory_order_relaxed) || (file != nullptr && file->load(std::memory_order_relaxed));
  }
};

// One thread's searcher: its own copy of the pattern and its own buffer.
class FileSearcher {
 public:
  explicit FileSearcher(const LinePattern& pattern, std::size_t chunk = kSearchChunk)
      : pattern_(pattern.copy_for_thread()), chunk_(chunk) {}

  // Searches the lines of `file` that start in [begin, end): the line that
  // runs over `end` is read to its end, a line that started before `begin`
  // is left to the range before. Collects at most `limit` hits (`hit_path`
  // names the file in them) and counts the range's line feeds. The result
  // is not searched when the range cannot be read, is not valid UTF-8, holds
  // a line longer than kLongestSearchedLine, or `stop` was raised.
  RangeResult search(const SearchedFile& file, std::uint64_t begin, std::uint64_t end, std::string_view hit_path,
                     std::size_t limit, const RangeStop& stop);

 private:
  // Reads one chunk at `offset` into the buffer after `held` bytes, growing
  // it when needed; false when the read failed or the line grew too long.
  // Sets `at_end` when the file ends with what was read.
  bool read_more(const SearchedFile& file, std::uint64_t offset, std::size_t held, std::size_t& got, bool& at_end);

  LinePattern pattern_;
  const std::size_t chunk_;
  std::string buffer_;  // reused for every file
};

}  // namespace vorn::tools
