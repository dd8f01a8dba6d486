#include "vorn-core/src/config/engine/unsupported.hpp"

#include <fmt/format.h>

namespace vorn::core::config::engine {

// A record whose reader this build does not have yet refuses to be read
// rather than being dropped without a word.
Read<void> refuse_unsupported_read(std::string_view name) {
  return std::unexpected(TomlReadError(fmt::format("reading struct {} is not supported yet", name)));
}

Written refuse_unsupported_write(std::string_view name) {
  return std::unexpected(WriteBackError{fmt::format("writing struct {} is not supported yet", name)});
}

}  // namespace vorn::core::config::engine
