#pragma once
// File-system path arguments: the object goes through the host's path
// protocol (os.fspath), and a resulting str is encoded with the file-system
// encoding (surrogateescape), so every path the host can name arrives as the
// operating system's bytes.

#include <string>

#include "platform/python/convert.hpp"

namespace vorn::py_args {

// A str, bytes or os.PathLike argument.
struct FsPath {
  std::string bytes;
};

// A str or os.PathLike argument whose path is a str; bytes paths are refused.
struct FsTextPath {
  std::string bytes;
};

}  // namespace vorn::py_args

namespace vorn::py {

template <>
struct FromPy<py_args::FsPath> {
  static Result<py_args::FsPath> extract(PyObject* object);
};

template <>
struct FromPy<py_args::FsTextPath> {
  static Result<py_args::FsTextPath> extract(PyObject* object);
};

}  // namespace vorn::py
