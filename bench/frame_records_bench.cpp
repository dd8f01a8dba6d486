// Times the typed codec of the event frame's records in C++, without the
// Python boundary: per record, the typed read from canonical bytes (canonical
// check, typed read with the CID profile checks, the typed round trip check)
// followed by naming the bytes, and the canonical writer on the record read.
// Driven by bench/frame_codec.py, which times libipld's decode and a BLAKE3
// hash of the same bytes.
//   frame_records_bench FILE KIND MIN_SECONDS
// FILE holds records, each a 4-byte little-endian length and the bytes; KIND
// is "event" (event nodes) or "unit" (unit wire forms).
// Prints: <records> <best ns per read and name> <best ns per write>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "agent-frame/src/event_cbor.hpp"

namespace {

using Record = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

template <class Work>
double best_ns_per_record(std::size_t records, double min_seconds, Work work) {
  double best = 1e30;
  double total = 0;
  while (total < min_seconds) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < records; ++i) {
      if (!work(i)) {
        std::fprintf(stderr, "a record was refused\n");
        std::exit(1);
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total += seconds;
    best = std::min(best, seconds * 1e9 / static_cast<double>(records));
  }
  return best;
}

std::vector<Record> read_records(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Record> records;
  for (std::size_t pos = 0; pos + 4 <= file.size();) {
    const std::size_t size =
        file[pos] | file[pos + 1] << 8 | file[pos + 2] << 16 | static_cast<std::size_t>(file[pos + 3]) << 24;
    pos += 4;
    records.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(pos),
                         file.begin() + static_cast<std::ptrdiff_t>(pos + size));
    pos += size;
  }
  return records;
}

// Times reading and writing one record type; `decode` and `encode` are the
// record's typed reader of canonical bytes and its writer.
template <class Decode, class Encode>
void time_records(const std::vector<Record>& records, double min_seconds, Decode decode, Encode encode) {
  using namespace vorn::frame;
  using Value = typename std::invoke_result_t<Decode, const Record&>::value_type;
  std::vector<Value> decoded;
  for (const Record& r : records) {
    auto value = decode(r);
    if (!value) {
      std::fprintf(stderr, "%s\n", display(value.error()).c_str());
      std::exit(1);
    }
    decoded.push_back(std::move(*value));
  }
  const double read = best_ns_per_record(records.size(), min_seconds, [&](std::size_t i) {
    const auto value = decode(records[i]);
    return value.has_value() && profile_cid(kDagCborCodec, records[i]).digest_len != 0;
  });
  const double write = best_ns_per_record(records.size(), min_seconds, [&](std::size_t i) {
    return encode(decoded[i]).size() == records[i].size();
  });
  std::printf("%zu %.1f %.1f\n", records.size(), read, write);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: frame_records_bench FILE event|unit MIN_SECONDS\n");
    return 2;
  }
  const std::vector<Record> records = read_records(argv[1]);
  if (records.empty()) return 2;
  const std::string_view kind = argv[2];
  const double min_seconds = std::atof(argv[3]);
  using namespace vorn::frame;
  if (kind == "event") {
    time_records(records, min_seconds, [](const Record& r) { return decode_event_node(r); },
                 [](const EventNode& node) { return encode_event_node(node); });
  } else if (kind == "unit") {
    time_records(records, min_seconds, [](const Record& r) { return decode_unit_wire(r); },
                 [](const RawUnit& unit) { return encode_unit_wire(unit); });
  } else {
    return 2;
  }
  return 0;
}
