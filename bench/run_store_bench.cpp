// Durable record writes per second: the run store's put_record_node (a synced
// temporary file moved in place without replacing) then sync_published (the
// directory synced), as when each record is named by a head of its own,
// against the bare loop every durable write needs at least: open, write,
// fsync, close, rename, then open, fsync and close the directory. Both write
// the same records under the same names, each into a directory of its own on
// the file system of DIR, in rounds that alternate which goes first, so that
// both see the same machine load. Driven by bench/run_store_writes.py.
//   run_store_bench DIR WRITES_PER_ROUND ROUNDS RECORD_BYTES
// Prints one line per round, "<store writes/s> <bare writes/s>".

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "bench/durable_write.hpp"

namespace {

using vorn::bench::die;
using Clock = std::chrono::steady_clock;

struct Record {
  std::vector<std::uint8_t> bytes;
  vorn::frame::Cid cid;
  std::string name;
};

// A CBOR byte string of `size` bytes whose first bytes count up, so each is new.
Record make_record(std::uint64_t index, std::size_t size) {
  Record record;
  record.bytes = {0x59, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  record.bytes.resize(3 + size, 'r');
  for (int i = 0; i < 8; ++i) record.bytes[3 + i] = static_cast<std::uint8_t>(index >> (8 * i));
  record.cid = vorn::frame::profile_cid(vorn::frame::kDagCborCodec, record.bytes);
  record.name = vorn::frame::cid_text(record.cid) + ".cbor";
  return record;
}

template <class Write>
double writes_per_second(const std::vector<Record>& records, Write&& write) {
  const auto start = Clock::now();
  for (const Record& record : records) write(record);
  return static_cast<double>(records.size()) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: run_store_bench DIR WRITES_PER_ROUND ROUNDS RECORD_BYTES\n");
    return 2;
  }
  const std::string base = argv[1];
  const int per_round = std::atoi(argv[2]);
  const int rounds = std::atoi(argv[3]);
  const auto size = static_cast<std::size_t>(std::atoi(argv[4]));

  auto store = vorn::harness::open_store_directory(base + "/store", 1 << 20);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().display().c_str());
    return 1;
  }
  const std::string bare_directory = base + "/bare";
  if (::mkdir(bare_directory.c_str(), 0777) != 0) die("mkdir");

  std::uint64_t next = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<Record> records;
    for (int i = 0; i < per_round; ++i) records.push_back(make_record(next++, size));
    auto run_ours = [&] {
      return writes_per_second(records, [&](const Record& record) {
        if (auto put = store->put_record_node(record.bytes, record.cid); !put) die("put_record_node");
        if (auto synced = store->sync_published(); !synced) die("sync_published");
      });
    };
    auto run_bare = [&] {
      return writes_per_second(records, [&](const Record& record) {
        vorn::bench::bare_durable_write(bare_directory, record.name, record.bytes);
      });
    };
    // Each goes first in every other round.
    double ours = 0;
    double bare = 0;
    if (round % 2 == 0) {
      ours = run_ours();
      bare = run_bare();
    } else {
      bare = run_bare();
      ours = run_ours();
    }
    std::printf("%.1f %.1f\n", ours, bare);
  }
  return 0;
}
