#pragma once
// Bounded reads of regular files named by outside input.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <string>

namespace vorn::fs {

inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// The cap of every file that outside input names and that is read whole to be
// parsed: configuration files, drop-ins and probe records, evaluation case
// files. What is read, and what a parse of it may hold, stays bounded by it,
// and a larger file is refused from the size its descriptor reports, before a
// byte is read.
inline constexpr std::uint64_t kInputFileCap = std::uint64_t{16} << 20;

struct ReadError {
  enum class Kind {
    os,           // a system call failed: `code` holds its error number
    not_regular,  // the opened file is not a regular file: `file_type` holds its S_IFMT bits
    too_large,    // the file holds more than the cap: `size` is the size seen
  };
  Kind kind = Kind::os;
  int code = 0;
  mode_t file_type = 0;
  // The size the descriptor reported when that was already over the cap,
  // otherwise the bytes read before giving up (the cap + 1).
  std::uint64_t size = 0;
};

struct ReadOptions {
  std::uint64_t cap = kNoLimit;  // the most bytes accepted
  bool follow_links = true;      // false: a symbolic link as the last component fails with ELOOP
  // true: the file never changes once it has a name (it was published by a
  // rename and its readers verify what they read), so the size reported when
  // it is opened is taken as final and the read stops there, sparing the call
  // that would only confirm the end. A file shorter than reported is still
  // read to its end.
  bool size_is_final = false;
};

// Reads the whole regular file `name`, relative to `dir_fd` (AT_FDCWD for a
// path), into `out`, replacing its contents but reusing its capacity. The file
// is opened close-on-exec and non-blocking, so neither a FIFO nor a device
// stalls the open; the opened descriptor must be a regular file; and at most
// cap + 1 bytes are read, so a file that grows while it is read, or a size the
// system reports wrongly, stays bounded.
std::expected<void, ReadError> read_regular_file_at(int dir_fd, const char* name, const ReadOptions& options,
                                                     std::string& out);

std::expected<std::string, ReadError> read_regular_file(const std::string& path, const ReadOptions& options = {});

}  // namespace vorn::fs
