#pragma once
// The least any verified read of a stored file does, for benchmarks to
// measure against: open, fstat, read the whole file, close, BLAKE3 of the bytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent-frame/src/blake3_digest.hpp"

namespace vorn::bench {

inline bool raw_read_and_hash(const std::string& path, std::vector<std::uint8_t>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool whole = false;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    buffer.resize(static_cast<std::size_t>(st.st_size));
    std::size_t at = 0;
    while (at < buffer.size()) {
      const ssize_t got = ::read(fd, buffer.data() + at, buffer.size() - at);
      if (got <= 0) break;
      at += static_cast<std::size_t>(got);
    }
    whole = at == buffer.size();
  }
  ::close(fd);
  if (!whole) return false;
  volatile std::uint8_t sink = vorn::frame::blake3_256(buffer)[0];
  (void)sink;
  return true;
}

}  // namespace vorn::bench
