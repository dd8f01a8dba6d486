/*
 * Reads a whole regular file into a string under a byte cap. The opened descriptor is checked with
 * fstat to be a regular file whose reported size is within the cap. It is then read in rounds
 * through resize_and_overwrite: each round resumes after the bytes already read, and the buffer
 * grows only up to cap + 1. read_regular_file wraps this for a path.
 */
#include "platform/fs/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/error.hpp"
#include "platform/fs/fd.hpp"

namespace vorn::fs {
namespace {

std::unexpected<ReadError> os_failure(int code) { return std::unexpected(ReadError{ReadError::Kind::os, code, 0, 0}); }

std::unexpected<ReadError> too_large(std::uint64_t size) {
  return std::unexpected(ReadError{ReadError::Kind::too_large, 0, 0, size});
}

// A file that reported 0 bytes but holds more grows its buffer from 1 byte to 65536, not one byte
// at a time.
constexpr std::size_t kMinimumChunk = 64 * 1024;

}  // namespace

std::expected<void, ReadError> read_regular_file_at(int dir_fd, const char* name, const ReadOptions& options,
                                                     std::string& out) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd(::openat(dir_fd, name, flags));
  if (!fd) return os_failure(errno);
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return os_failure(errno);
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(ReadError{ReadError::Kind::not_regular, 0, status.st_mode & S_IFMT, 0});
  }
  const auto reported = static_cast<std::uint64_t>(status.st_size);
  if (reported > options.cap) return too_large(reported);

  // One byte more than accepted tells a file at the cap from one beyond it.
  const std::uint64_t limit = options.cap == kNoLimit ? kNoLimit : options.cap + 1;
  // Without a final size, one byte beyond the report lets the first round see the end: a report of
  // 5 means a 6-byte buffer, 5 bytes read, then a read that returns 0.
  const std::uint64_t wanted = options.size_is_final ? reported : reported + 1;
  std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(limit, wanted));
  std::size_t total = 0;
  bool at_end = false;
  int failure = 0;
  while (true) {
    out.resize_and_overwrite(capacity, [&](char* buffer, std::size_t size) {
      while (total < size) {
        const ssize_t got = ::read(fd.get(), buffer + total, size - total);
        if (got < 0) {
          if (errno == EINTR) continue;
          failure = errno;
          break;
        }
        if (got == 0) {
          at_end = true;
          break;
        }
        total += static_cast<std::size_t>(got);
      }
      return total;
    });
    // The caller never sees part of a file after a failed read.
    if (failure != 0) {
      out.clear();
      return os_failure(failure);
    }
    if (at_end || total >= limit || (options.size_is_final && total == reported)) break;
    // The file holds more than it reported: keep reading, still within the limit.
    capacity = static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max(capacity * 2, kMinimumChunk)));
  }
  // For example, cap 4 with 3 bytes reported but 5 present: the limit is 5, the rounds read 4 and
  // then 1, and too_large carries 5.
  if (total > options.cap) {
    out.clear();
    return too_large(total);
  }
  return {};
}

// A path holding a NUL would be cut short by c_str, so it is refused first.
std::expected<std::string, ReadError> read_regular_file(const std::string& path, const ReadOptions& options) {
  if (holds_nul(path)) return os_failure(kNulInPath.code);
  std::string contents;
  auto read = read_regular_file_at(AT_FDCWD, path.c_str(), options, contents);
  if (!read) return std::unexpected(read.error());
  return contents;
}

}  // namespace vorn::fs
