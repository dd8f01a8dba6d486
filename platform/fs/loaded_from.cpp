/*
 * Asks the dynamic loader, through dladdr, which file holds an address; an unknown address or an
 * empty file name gives nothing.
 */
#include "platform/fs/loaded_from.hpp"

#include <dlfcn.h>

namespace vorn::fs {

std::optional<std::string> loaded_object_path(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return std::nullopt;
  return std::string(info.dli_fname);
}

}  // namespace vorn::fs
