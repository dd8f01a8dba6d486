// A plain libcbor streaming walk over the records the canonical check is
// timed on (bench/cbor_check.py): every data item's head is decoded with
// callbacks that do nothing, which checks no structure, no canonical form and
// no UTF-8. Built by the script against the Debian package.
//   cbor_peer_walk FILE MIN_SECONDS
// FILE holds records, each a 4-byte little-endian length and the bytes.
// Prints the best ns per record.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <cbor.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<unsigned char>> records;
  for (std::size_t pos = 0; pos + 4 <= file.size();) {
    const std::size_t size = file[pos] | file[pos + 1] << 8 | file[pos + 2] << 16 | static_cast<std::size_t>(file[pos + 3]) << 24;
    records.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                         file.begin() + static_cast<std::ptrdiff_t>(pos + 4 + size));
    pos += 4 + size;
  }
  if (records.empty()) return 2;
  const double min_seconds = std::atof(argv[2]);
  double best = 1e30;
  for (double total = 0; total < min_seconds;) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& record : records) {
      for (std::size_t at = 0; at < record.size();) {
        const cbor_decoder_result result =
            cbor_stream_decode(record.data() + at, record.size() - at, &cbor_empty_callbacks, nullptr);
        if (result.status != CBOR_DECODER_FINISHED) {
          std::fprintf(stderr, "libcbor stopped inside a record\n");
          return 1;
        }
        at += result.read;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += seconds;
    best = std::min(best, seconds * 1e9 / static_cast<double>(records.size()));
  }
  std::printf("%.1f\n", best);
  return 0;
}
