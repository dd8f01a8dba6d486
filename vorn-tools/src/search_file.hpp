#pragma once
// Searching one file of a workspace search: read in chunks through one reused
// buffer (never the whole file at once), checked as UTF-8 chunk by chunk, and
// matched line by line.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-tools/src/pattern.hpp"
#include "vorn-tools/src/search.hpp"

namespace vorn::tools {

// Bytes asked of the system per read.
inline constexpr std::size_t kSearchChunk = 256 * 1024;

// The longest line a search holds in memory. A file with a longer line is
// passed over like a file that cannot be read: its line could not be kept,
// and a file of that kind (a sparse file, a disk image) is no text to search.
inline constexpr std::size_t kLongestSearchedLine = 256 << 20;

// One thread's searcher: its own copy of the pattern and its own buffer.
class FileSearcher {
 public:
  explicit FileSearcher(const LinePattern& pattern) : pattern_(pattern.copy_for_thread()) {}

  // Appends to `hits` the first `limit` matching lines of the file at `path`
  // (`display_path` is the path as the hits show it). Returns false, with
  // `hits` as it was, when the file is passed over: it cannot be opened or
  // read, is not a regular file, is not valid UTF-8 as a whole or holds a
  // line longer than kLongestSearchedLine; or when `cancelled` turned true.
  bool search(const char* path, std::string_view display_path, std::size_t limit, const std::atomic<bool>& cancelled,
              std::vector<Hit>& hits);

 private:
  LinePattern pattern_;
  std::string buffer_;  // reused for every file
};

}  // namespace vorn::tools
