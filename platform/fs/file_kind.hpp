#pragma once
// What kind of file a name leads to.

#include <sys/stat.h>

namespace vorn::fs {

enum class FileKind {
  directory,
  regular,
  other,    // FIFO, socket, device, or a link that is not followed
  unknown,  // the status lookup failed (a dangling link, no permission)
};

// The kind of a file from its status mode.
inline FileKind file_kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISREG(mode)) return FileKind::regular;
  return FileKind::other;
}

}  // namespace vorn::fs
