#pragma once
// The least any durable write of a new file does, for benchmarks to measure
// against: open a temporary file, write, fsync, close, rename it in place,
// then open, fsync and close the directory. Exits on any failure.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace vorn::bench {

[[noreturn]] inline void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// The file's part: a temporary file written, fsynced, closed and renamed in
// place. Its name is durable only once the directory is synced.
inline void bare_synced_write(const std::string& directory, const std::string& name,
                              std::span<const std::uint8_t> bytes) {
  const std::string temporary = directory + "/.tmpwrite";
  const std::string target = directory + "/" + name;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) die("open");
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) die("write");
  if (::fsync(fd) != 0) die("fsync");
  if (::close(fd) != 0) die("close");
  if (::rename(temporary.c_str(), target.c_str()) != 0) die("rename");
}

inline void bare_sync_directory(const std::string& directory) {
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) die("open directory");
  if (::fsync(dir) != 0) die("fsync directory");
  if (::close(dir) != 0) die("close directory");
}

inline void bare_durable_write(const std::string& directory, const std::string& name,
                               std::span<const std::uint8_t> bytes) {
  bare_synced_write(directory, name, bytes);
  bare_sync_directory(directory);
}

}  // namespace vorn::bench
