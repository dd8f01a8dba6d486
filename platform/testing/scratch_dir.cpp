/*
 * Makes a unique directory under the system temp directory with mkdtemp and gives tests helpers to
 * build, write, read and link paths below it. The destructor deletes the directory and everything
 * in it. Free functions move a file's modification time into the past and tell whether the process
 * runs as superuser.
 */
#include "platform/testing/scratch_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vorn::testing {

namespace stdfs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern = (stdfs::temp_directory_path() / "vorn-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so on success pattern holds the created path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch directory");
  root_ = std::move(pattern);
}

ScratchDir::~ScratchDir() {
  // Only error_code overloads are used below, so filesystem errors are dropped rather than thrown
  // from the destructor.
  std::error_code ignored;
  // Permissions a test took away come back first, so the removal succeeds.
  for (auto it = stdfs::recursive_directory_iterator(root_, ignored); it != stdfs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Links are skipped, so no permissions are changed outside the root.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
    }
  }
  stdfs::remove_all(root_, ignored);
}

std::string ScratchDir::path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

std::string ScratchDir::write(std::string_view relative, std::string_view contents) const {
  const std::string file = path(relative);
  stdfs::create_directories(stdfs::path(file).parent_path());
  std::ofstream(file, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return file;
}

std::string ScratchDir::read(std::string_view relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  // A file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ScratchDir::mkdir(std::string_view relative) const { stdfs::create_directories(path(relative)); }

void ScratchDir::symlink(std::string_view target, std::string_view relative) const {
  stdfs::create_symlink(std::string(target), path(relative));
}

void age_file(const std::string& path, std::chrono::milliseconds age) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // An age of 1500 ms at a clock reading of 100.2 s gives 98.7 s, split into 98 seconds and
  // 700000000 nanoseconds.
  const auto then = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) - age;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(then);
  const timespec time{seconds.count(), (then - seconds).count()};
  // Access and modification times are both set to this time.
  const timespec times[2] = {time, time};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the modification time of " + path);
  }
}

// Checks the effective user id, not the real one.
bool running_as_root() { return ::geteuid() == 0; }

}  // namespace vorn::testing
