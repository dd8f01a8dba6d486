// Typed loads per second: the harness's load of a stored journal node (read
// the record file, hash it against its CID, the canonical check, the typed
// read, the re-encoding and the byte comparison) against the least any
// verified read does: open, read the whole file, close, BLAKE3 of the bytes.
// Both go over the same files of one run store, in rounds that alternate
// which goes first. Driven by bench/typed_load.py.
//   typed_load_bench DIR RECORDS ROUNDS
// Prints one line per round, "<typed loads/s> <raw reads/s>".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-harness/src/journal_record.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "bench/raw_read.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorn::harness;
using vorn::frame::Cid;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

Cid cid_of(std::uint64_t n) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return vorn::frame::profile_cid(vorn::frame::kDagCborCodec, bytes);
}

// The kinds a session appends most, in turn: observations, replies, verdicts,
// tool batches and the changes of their slots.
JournalRecord record_number(std::uint64_t n) {
  const Cid a = cid_of(3 * n), b = cid_of(3 * n + 1), c = cid_of(3 * n + 2);
  switch (n % 6) {
    case 0: return journal::Observation{a};
    case 1: return journal::Reply{a, b};
    case 2: return journal::Verdict{a, b, vorn::frame::VerdictKind::answer};
    case 3: return journal::ToolBatch{a, {b, c}, {a, b, c}};
    case 4: return journal::ToolCall{a, ToolReturned{b, {c}, ToolReturnKind::observed, std::nullopt}};
    default: return journal::ToolCall{a, ToolDelivered{b}};
  }
}

template <class Each>
double per_second(const std::vector<Cid>& cids, Each&& each) {
  const auto start = Clock::now();
  for (const Cid& cid : cids) each(cid);
  return static_cast<double>(cids.size()) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: typed_load_bench DIR RECORDS ROUNDS\n");
    return 2;
  }
  auto store = open_store_directory(std::string(argv[1]) + "/store", 1 << 20);
  if (!store) die(store.error().display());
  const auto count = std::strtoull(argv[2], nullptr, 10);
  const int rounds = std::atoi(argv[3]);

  std::vector<Cid> cids;
  cids.reserve(count);
  Cid head = cid_of(~std::uint64_t{0});
  for (std::uint64_t n = 0; n < count; ++n) {
    auto cid = store_journal_record(*store, JournalNode{record_number(n), {head}});
    if (!cid) die(cid.error().display());
    cids.push_back(head = *cid);
  }

  std::vector<std::uint8_t> buffer;
  for (int round = 0; round < rounds; ++round) {
    auto typed = [&] {
      return per_second(cids, [&](const Cid& cid) {
        if (!typed_load(*store, cid, &decode_journal_node)) die("typed load failed");
      });
    };
    auto raw = [&] {
      return per_second(cids, [&](const Cid& cid) {
        if (!vorn::bench::raw_read_and_hash(store->record_path(cid), buffer)) die("raw read failed");
      });
    };
    double ours = 0, bare = 0;
    if (round % 2 == 0) {
      ours = typed();
      bare = raw();
    } else {
      bare = raw();
      ours = typed();
    }
    std::printf("%.1f %.1f\n", ours, bare);
  }
  return 0;
}
