// Bytes per second of re-reading a packet in 16 KiB windows, against the
// least the same reads cost on their own. The packet's units each elide the
// whole of one 4 KiB observation; every window touches five units, whose
// sources are read whole and re-hashed, and the session also journals each
// read (retrieval events, the payload, the receipt, the record, and the
// verifier's second resolution of the same window).
//   bare  reading each touched source from a map and hashing it (BLAKE3),
//         then writing the window's bytes as the page's JSON number array,
//         window by window
// Both run in one process over the same store contents.
//   re_read_bench UNITS ROUNDS
// Prints "<session bytes/s> <bare bytes/s> <reads>".

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "agent-frame/src/cid.hpp"
#include "agent-frame/src/unit_rules.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/record_writes.hpp"
#include "agent-harness/src/session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorn::harness;
namespace frame = vorn::frame;

constexpr std::uint64_t kWindow = 16384;
constexpr std::size_t kSourceBytes = 4096;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <class T>
T must(std::expected<T, HarnessError> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    std::exit(1);
  }
  return std::move(*result);
}
void must(std::expected<void, HarnessError> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: re_read_bench UNITS ROUNDS\n");
    return 2;
  }
  const auto unit_count = static_cast<std::uint64_t>(std::atoll(argv[1]));
  const auto rounds = static_cast<std::uint64_t>(std::atoll(argv[2]));
  SessionConfig config;
  config.max_history_nodes = 4 * unit_count + 4 * rounds * (unit_count * kSourceBytes / kWindow + 2) + 8;
  config.max_dereferences = UINT64_MAX;
  config.max_fetched_bytes = UINT64_MAX;
  Session session = must(Session::in_memory(config));

  std::vector<frame::Cid> units;
  std::vector<frame::Cid> elisions;
  std::vector<std::string> sources;  // the bare side's copy of every unit source
  for (std::uint64_t i = 0; i < unit_count; ++i) {
    std::string text(kSourceBytes, static_cast<char>('a' + i % 26));
    text.replace(0, std::to_string(i).size(), std::to_string(i));
    const AdmittedEvent observed = must(session.admit_event(frame::Origin::operator_, frame::EventKind::observation(),
                                                            byte_view(text), {}, {}, 0));
    must(session.append(journal::Observation{observed.cid}));
    const frame::RawUnit unit =
        *frame::mint_elision_unit(frame::DerivationOp::elide, byte_view(text), 0, text.size(), observed.body.root);
    const frame::Cid unit_cid = must(put_derivation_record(session.store(), unit.derivation()));
    must(session.append(journal::Unit{unit_cid}));
    const AdmittedEvent elision =
        must(session.admit_event(observed.body.origin, frame::EventKind::of_elision(unit_cid), byte_view(text),
                                 {observed.cid}, {observed.cid}, 0));
    must(session.append(journal::Observation{elision.cid}));
    units.push_back(unit_cid);
    elisions.push_back(elision.cid);
    sources.push_back(std::move(text));
  }
  const std::string packet = frame::cid_text(must(session.record_packet(units, elisions)));
  const std::uint64_t total = 2 + (unit_count - 1) + unit_count * kSourceBytes;

  std::uint64_t bytes = 0;
  std::uint64_t reads = 0;
  const auto start = Clock::now();
  for (std::uint64_t round = 0; round < rounds; ++round)
    for (std::uint64_t offset = 0; offset < total; offset += kWindow, ++reads)
      bytes += must(session.re_read(packet, offset, kWindow)).as_object().find("bytes")->as_array().size();
  const double session_seconds = seconds_since(start);

  std::map<frame::Cid, std::string> store;
  std::vector<frame::Cid> source_cids;
  for (const std::string& source : sources) {
    source_cids.push_back(frame::cid_for_raw_bytes(byte_view(source)));
    store.emplace(source_cids.back(), source);
  }
  std::uint64_t sink = 0;
  const auto bare_start = Clock::now();
  for (std::uint64_t round = 0; round < rounds; ++round)
    for (std::uint64_t offset = 0; offset < total; offset += kWindow) {
      // The units whose elided bytes overlap [offset, offset + window).
      const std::uint64_t stride = kSourceBytes + 1;
      const std::uint64_t first = offset > 0 ? (offset - 1) / stride : 0;
      const std::uint64_t last = std::min(unit_count - 1, (offset + kWindow - 1) / stride);
      std::string window;
      for (std::uint64_t i = first; i <= last; ++i) {
        const std::string& source = store.at(source_cids[i]);
        sink += frame::cid_for_raw_bytes(byte_view(source)).digest[0];
        window += source;
      }
      window.resize(std::min<std::size_t>(window.size(), kWindow));
      std::string page = "[";
      for (const unsigned char byte : window) {
        char digits[4];
        const auto written = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(byte));
        page.append(digits, written.ptr);
        page.push_back(',');
      }
      page.back() = ']';
      sink += page.size();
    }
  const double bare_seconds = seconds_since(bare_start);
  if (sink == 1) std::fprintf(stderr, " ");
  std::printf("%.1f %.1f %llu\n", static_cast<double>(bytes) / session_seconds,
              static_cast<double>(bytes) / bare_seconds, static_cast<unsigned long long>(reads));
  return 0;
}
