/*
 * Fills a byte span from getrandom, retrying after interrupts and continuing after short reads
 * until every byte is set.
 */
#include "platform/fs/system_random.hpp"

#include <sys/random.h>

namespace vorn::fs {

std::expected<void, OsError> fill_system_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace vorn::fs
