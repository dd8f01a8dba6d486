/*
 * Hashes the whole span in one update with the BLAKE3 C hasher, finalising straight into a 32-byte
 * digest.
 */
#include "agent-frame/src/blake3_digest.hpp"

#include <blake3.h>

namespace vorn::frame {

Blake3Digest blake3_256(std::span<const std::uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Blake3Digest digest;
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

}  // namespace vorn::frame
