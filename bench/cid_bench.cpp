// Times naming raw bytes (BLAKE3-256 plus the CID wrapping) over the bytes of
// a file, single-threaded, from memory. Driven by bench/cid_blake3.py, which
// runs b3sum on the same file for the ratio.
//   cid_bench FILE MIN_SECONDS
// Prints: <cid text> <bytes> <best seconds per hash>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "agent-frame/src/cid.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cid_bench FILE MIN_SECONDS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const double min_seconds = std::atof(argv[2]);

  using Clock = std::chrono::steady_clock;
  vorn::frame::Cid cid = vorn::frame::cid_for_raw_bytes(bytes);  // warm-up
  double best = 1e30;
  double total = 0;
  // Batches of repeats, best batch average: steady against scheduling noise.
  const std::size_t per_batch = std::max<std::size_t>(1, (64u << 20) / std::max<std::size_t>(1, bytes.size()));
  while (total < min_seconds) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < per_batch; ++i) cid = vorn::frame::cid_for_raw_bytes(bytes);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total += seconds;
    best = std::min(best, seconds / static_cast<double>(per_batch));
  }
  std::printf("%s %zu %.9f\n", vorn::frame::cid_text(cid).c_str(), bytes.size(), best);
  return 0;
}
