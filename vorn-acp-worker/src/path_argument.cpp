/*
 * Turns a host argument into the operating system's path bytes. fs_path_bytes runs os.fspath on
 * the argument. A bytes result is copied as is, or refused when only text paths are allowed, and a
 * str result is encoded with the file-system default encoding. The two extract specialisations
 * differ only in the accept_bytes flag they pass.
 */
#include "vorn-acp-worker/src/path_argument.hpp"

namespace vorn::py {
namespace {

// Both host calls return new references, which Ref::steal takes over so they are released on every
// return path. A null result means the host raised, and fail_fetched reports that failure.
Result<std::string> fs_path_bytes(PyObject* object, bool accept_bytes) {
  Ref path = Ref::steal(PyOS_FSPath(object));
  if (!path) return fail_fetched();
  if (PyBytes_Check(path.get())) {
    if (!accept_bytes) return std::unexpected(not_an_instance(path.get(), "str"));
    // The length comes from the bytes object, not from a terminator, so every byte of the object,
    // including any NUL, is copied.
    return std::string(PyBytes_AS_STRING(path.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(path.get())));
  }
  Ref encoded = Ref::steal(PyUnicode_EncodeFSDefault(path.get()));
  if (!encoded) return fail_fetched();
  return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

}  // namespace

Result<py_args::FsPath> FromPy<py_args::FsPath>::extract(PyObject* object) {
  auto bytes = fs_path_bytes(object, true);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return py_args::FsPath{std::move(*bytes)};
}

Result<py_args::FsTextPath> FromPy<py_args::FsTextPath>::extract(PyObject* object) {
  auto bytes = fs_path_bytes(object, false);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return py_args::FsTextPath{std::move(*bytes)};
}

}  // namespace vorn::py
