#pragma once
// A fresh directory for one test, removed with everything in it afterwards.

#include <chrono>
#include <string>
#include <string_view>

namespace vorn::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& root() const { return root_; }
  // `relative` below the root.
  std::string path(std::string_view relative) const;

  // Writes `contents` to `relative`, creating missing directories, and
  // returns the file's path.
  std::string write(std::string_view relative, std::string_view contents) const;
  // The whole file, or "" when it cannot be read.
  std::string read(std::string_view relative) const;
  void mkdir(std::string_view relative) const;
  // A symbolic link at `relative` whose text is `target`.
  void symlink(std::string_view target, std::string_view relative) const;

 private:
  std::string root_;
};

// Sets the modification time of `path` (a link itself, not what it leads to)
// `age` into the past.
void age_file(const std::string& path, std::chrono::milliseconds age);

// Permission checks do not bind the superuser: tests of them skip.
bool running_as_root();

}  // namespace vorn::testing
