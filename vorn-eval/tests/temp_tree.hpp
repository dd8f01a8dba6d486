/*
 * Makes a unique directory under the system temp path with mkdtemp, builds paths by joining them
 * to its root, and creates parent directories in write and mkdir. The destructor removes the whole
 * tree and ignores errors; copying is deleted so only one object removes it.
 */
#pragma once
// A temporary directory tree for the engine tests, removed afterwards.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vorn::eval::testing {

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-eval-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place in pattern's buffer, which is why data() is passed, and
    // returns that buffer.
    root_ = ::mkdtemp(pattern.data());
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes a file, creating its parent directories.
  std::string write(const std::string& relative, const std::string& content, int mode = 0644) const {
    const std::string full = path(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << content;
    ::chmod(full.c_str(), static_cast<mode_t>(mode));
    return full;
  }
  std::string mkdir(const std::string& relative) const {
    const std::string full = path(relative);
    std::filesystem::create_directories(full);
    return full;
  }

 private:
  std::string root_;
};

}  // namespace vorn::eval::testing
