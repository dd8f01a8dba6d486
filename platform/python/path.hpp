#pragma once
// File-system path arguments. The object goes through the host's path protocol
// (os.fspath); a str is encoded with the file-system encoding (surrogateescape),
// so every path the host can name arrives as the operating system's bytes.
// A NUL byte is passed through: the file-system interface refuses a path
// holding one before anything is opened, and each caller words the refusal.

#include <string>

#include "platform/python/convert.hpp"

namespace vorn::py {

// A str, bytes or os.PathLike argument.
struct FsPath {
  std::string bytes;
};

// A str or os.PathLike argument whose path is a str; bytes paths are refused.
struct FsTextPath {
  std::string bytes;
};

template <>
struct FromPy<FsPath> {
  static Result<FsPath> extract(PyObject* object);
};

template <>
struct FromPy<FsTextPath> {
  static Result<FsTextPath> extract(PyObject* object);
};

}  // namespace vorn::py
