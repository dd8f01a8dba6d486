/*
 * Turns a path argument into the operating system's bytes. fs_path_bytes runs os.fspath, copies a
 * bytes result as it is or encodes a str with the file-system default encoding. The two extractors
 * differ only in whether a bytes result is accepted.
 */
#include "platform/python/path.hpp"

namespace vorn::py {
namespace {

Result<std::string> fs_path_bytes(PyObject* object, bool accept_bytes) {
  Ref path = Ref::steal(PyOS_FSPath(object));
  if (!path) return fail_fetched();
  std::string bytes;
  if (PyBytes_Check(path.get())) {
    // The check is on what os.fspath returned, so a PathLike whose __fspath__ gives bytes is
    // refused as well.
    if (!accept_bytes) return std::unexpected(not_an_instance(path.get(), "str"));
    // The size is passed explicitly, so NUL bytes inside the path are copied rather than ending
    // it.
    bytes.assign(PyBytes_AS_STRING(path.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(path.get())));
  } else {
    Ref encoded = Ref::steal(PyUnicode_EncodeFSDefault(path.get()));
    if (!encoded) return fail_fetched();
    bytes.assign(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
  }
  return bytes;
}

}  // namespace

Result<FsPath> FromPy<FsPath>::extract(PyObject* object) {
  auto bytes = fs_path_bytes(object, true);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return FsPath{std::move(*bytes)};
}

Result<FsTextPath> FromPy<FsTextPath>::extract(PyObject* object) {
  auto bytes = fs_path_bytes(object, false);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return FsTextPath{std::move(*bytes)};
}

}  // namespace vorn::py
