#include "vorn-tools/src/search_file.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/fs/fd.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-tools/src/literal_search.hpp"

namespace vorn::tools {

bool FileSearcher::search(const char* path, std::string_view display_path, std::size_t limit,
                          const std::atomic<bool>& cancelled, std::vector<Hit>& hits) {
  const std::size_t first_hit = hits.size();
  auto pass_over = [&] {
    hits.erase(hits.begin() + static_cast<std::ptrdiff_t>(first_hit), hits.end());
    return false;
  };
  // Non-blocking, so that a file swapped for a FIFO since the walk saw it
  // cannot stall the open.
  fs::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return false;
  struct stat status;
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const auto reported_size = static_cast<std::uint64_t>(status.st_size);

  std::string hit_path;       // the path as text, made at the first hit
  std::size_t held = 0;       // bytes of an unfinished line at the buffer's front
  std::uint64_t number = 1;   // the number of the first line in the buffer
  std::uint64_t read_total = 0;
  bool collecting = limit > 0;
  bool at_end = false;
  while (!at_end) {
    if (cancelled.load(std::memory_order_relaxed)) return pass_over();
    if (buffer_.size() < held + kSearchChunk) {
      if (held > kLongestSearchedLine) return pass_over();
      try {
        buffer_.resize(std::max(held + kSearchChunk, buffer_.size() * 2));
      } catch (const std::bad_alloc&) {
        return pass_over();
      }
    }
    const std::size_t room = buffer_.size() - held;
    ssize_t got;
    do {
      got = ::read(fd.get(), buffer_.data() + held, room);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return pass_over();
    read_total += static_cast<std::uint64_t>(got);
    // A short read once the size seen at the open is reached is the end;
    // before that (or when the file grew) another read tells.
    at_end = got == 0 || (static_cast<std::size_t>(got) < room && read_total >= reported_size);
    const std::size_t filled = held + static_cast<std::size_t>(got);

    // Only whole lines are checked and matched, the last line once the file ends.
    std::size_t complete = filled;
    if (!at_end) {
      const void* last = ::memrchr(buffer_.data() + held, '\n', static_cast<std::size_t>(got));
      if (last == nullptr) {
        held = filled;
        continue;
      }
      complete = static_cast<std::size_t>(static_cast<const char*>(last) - buffer_.data()) + 1;
    }
    const std::string_view text(buffer_.data(), complete);
    if (!text::is_valid_utf8(text)) return pass_over();
    if (collecting) {
      pattern_.for_each_matching_line(text, number, [&](std::uint64_t line_number, std::string_view line) {
        if (hit_path.empty()) hit_path = text::decode_lossy(display_path);
        hits.push_back(Hit{hit_path, line_number, std::string(line)});
        collecting = hits.size() - first_hit < limit;
        return collecting;
      });
      if (collecting && !at_end) number += count_line_feeds(text);
    }
    held = filled - complete;
    if (held != 0) std::memmove(buffer_.data(), buffer_.data() + complete, held);
  }
  return true;
}

}  // namespace vorn::tools
