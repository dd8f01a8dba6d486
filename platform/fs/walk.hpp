#pragma once
// Recursive directory walks. Each directory's entries are collected before any
// of them is visited; a directory already on the current walk path (same
// device and inode, reached again through a link) is skipped, so link cycles
// end; descriptors of the directories being walked stay open only down to a
// bounded depth, so deep trees do not exhaust the descriptor table.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/fs/error.hpp"
#include "platform/fs/file_kind.hpp"
#include "platform/fs/path.hpp"

namespace vorn::fs {

struct WalkEntry {
  std::string_view name;  // the raw bytes of the entry's name
  std::string_view path;  // the listed directory's path joined with the name
  FileKind kind;          // links followed when the walk follows links
  // For *at system calls on the entry: a descriptor of the listed directory
  // and the name, or AT_FDCWD and the path.
  int at_fd;
  const char* at_name;
};

enum class Flow {
  proceed,  // go on: a directory is descended into
  skip,     // a directory is not descended into; for files the same as proceed
  stop,     // end the whole walk successfully
};

struct WalkOptions {
  bool sort_by_name = true;  // byte order of the names; otherwise the order the system lists them
  bool follow_links = true;  // report and descend into what links point to
};

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  // Entries whose name this accepts are left out before any lookup.
  virtual bool skip_name(std::string_view /*name*/) { return false; }
  virtual Flow on_directory(const WalkEntry& /*entry*/) { return Flow::proceed; }
  // Every entry that is not a directory.
  virtual Flow on_file(const WalkEntry& entry) = 0;
  // A directory (the root included) that cannot be opened or listed. True
  // passes over it; false ends the walk with the error.
  virtual bool pass_over_unlistable(std::string_view /*path*/, OsError /*error*/) { return false; }
  // Reading a listed directory's entries failed part way. True goes on with
  // the entries read so far; false ends the walk with the error.
  virtual bool pass_over_entry_error(std::string_view path, OsError error) { return pass_over_unlistable(path, error); }
};

struct WalkError {
  std::string path;  // the directory that could not be listed
  OsError error;
  // The directory was opened but reading its entries failed part way.
  bool while_reading_entries = false;
};

// Walks the tree below `root` depth first: within a directory the entries in
// order, each subdirectory walked at its place among its siblings. The root
// itself is always entered, even when it is a symbolic link, and is reported
// to no callback. Paths are `root` joined with the names below it, with one
// "/" between them unless the left side already ends with "/".
std::expected<void, WalkError> walk(const std::string& root, const WalkOptions& options, WalkVisitor& visitor);

}  // namespace vorn::fs
