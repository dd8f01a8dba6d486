// Times the canonical check and the typed round trip (check, read the value,
// write it again, compare) over a file of records, single-threaded. Driven by
// bench/cbor_check.py, which times a Python DAG-CBOR codec on the same records.
//   cbor_bench FILE MIN_SECONDS
// FILE holds records, each a 4-byte little-endian length and the bytes.
// Prints: <records> <best ns per check> <best ns per round trip>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/tests/dag_value.hpp"

namespace {

using Record = std::vector<std::uint8_t>;

template <class Work>
double best_ns_per_record(const std::vector<Record>& records, double min_seconds, Work work) {
  using Clock = std::chrono::steady_clock;
  double best = 1e30;
  double total = 0;
  while (total < min_seconds) {
    const auto start = Clock::now();
    for (const Record& record : records) {
      if (!work(record)) {
        std::fprintf(stderr, "a record was refused\n");
        std::exit(1);
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total += seconds;
    best = std::min(best, seconds * 1e9 / static_cast<double>(records.size()));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cbor_bench FILE MIN_SECONDS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Record> records;
  for (std::size_t pos = 0; pos + 4 <= file.size();) {
    const std::size_t size = file[pos] | file[pos + 1] << 8 | file[pos + 2] << 16 | static_cast<std::size_t>(file[pos + 3]) << 24;
    pos += 4;
    records.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(pos), file.begin() + static_cast<std::ptrdiff_t>(pos + size));
    pos += size;
  }
  if (records.empty()) return 2;
  const double min_seconds = std::atof(argv[2]);
  using namespace vorn::frame;

  const double check = best_ns_per_record(records, min_seconds, [](const Record& r) {
    return check_canonical_dag_cbor(r).has_value();
  });
  const double round_trip = best_ns_per_record(records, min_seconds, [](const Record& r) {
    const auto value = read_typed_canonical(
        r, [](const DagValue& v) -> std::expected<DagValue, DecodeFault> { return v; },
        [](const DagValue& v) -> std::expected<std::vector<std::uint8_t>, EncodeFault> {
          std::vector<std::uint8_t> out;
          auto written = write_dag_value(out, v);
          if (!written) return std::unexpected(written.error());
          return out;
        });
    return value.has_value();
  });
  std::printf("%zu %.1f %.1f\n", records.size(), check, round_trip);
  return 0;
}
