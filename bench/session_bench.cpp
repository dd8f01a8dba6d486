// Journal records per second of a session recording request/reply pairs,
// against the least the same records cost on their own. Each pair records a
// request whose one new user message becomes an observation (then the
// projection and the request records), and a model reply event journalled
// by a reply record: four journal records, with their events, sources,
// projection and request record stored on the way.
//   memory     the session in an in-memory store, against encoding each of
//              its journal nodes canonically and hashing it (BLAKE3)
//   directory  the session in a directory store on the file system of DIR,
//              against writing each journal node durably with a bare loop
//              (write, fsync, rename, directory fsync), and against the least
//              a durable journal append does: that write of the node, then
//              the same durable write replacing a head file in a second
//              directory (the node's name in it)
//   restore    the run written in a directory store, then restored from its
//              head in rounds (walk, checks, replay of every record through
//              the verifier, the resume record), against opening, reading
//              and hashing (BLAKE3) every file of the store once per round;
//              prints one line per round
//   scaling    the session in an in-memory store from its first pair to
//              PAIRS, timing every pair: at each checkpoint (1k, 10k, 100k
//              pairs, and PAIRS) the mean cost of a pair so far and of the
//              last 1000 pairs before it, so a cost that grows with the run
//              shows as a rising line; prints "<pairs> <mean us> <last us>"
//   adjudicated  the same with every reply judged the answer and delivered
//              (a verdict and a control outcome more per pair)
// The bare pass goes over the nodes the session wrote, read back from its store.
// A floor pass then does the least the store itself must do for the same
// journal records: every record and source the session stored, not only the
// nodes (in memory, copied and hashed; in a directory, each file synced and
// moved in place, one sync of the store directory per journal record, then
// the head file written durably between two syncs of its directory). Its rate
// over the bare rate is the best ratio any session could reach.
//   session_bench memory|directory|restore|scaling|adjudicated DIR PAIRS
// Prints "<session records/s> <bare records/s> <records>", then in the
// directory mode the bare append's records/s, then the floor's records/s.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/cid.hpp"
#include "agent-frame/tests/dag_value.hpp"
#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/session.hpp"
#include "bench/durable_write.hpp"
#include "bench/raw_read.hpp"
#include "platform/json/value.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorn::harness;
using vorn::bench::die;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void check(const std::expected<void, HarnessError>& result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    std::exit(1);
  }
}

vorn::json::Value request_body(std::uint64_t index) {
  vorn::json::Object message;
  message.insert_or_assign("role", vorn::json::Value("user"));
  message.insert_or_assign("content", vorn::json::Value("question " + std::to_string(index)));
  vorn::json::Array messages;
  messages.emplace_back(std::move(message));
  vorn::json::Object body;
  body.insert_or_assign("model", vorn::json::Value("bench"));
  body.insert_or_assign("messages", vorn::json::Value(std::move(messages)));
  return vorn::json::Value(std::move(body));
}

// A request and its reply; an adjudicated pair then takes the reply as the
// answer and delivers it, as a host does once a reply is judged.
void record_pair(Session& session, std::uint64_t index, bool adjudicated = false) {
  auto commit = session.record_request(request_body(index), "openai");
  if (!commit) check(std::unexpected(commit.error()));
  const std::string answer = R"({"content":"answer )" + std::to_string(index) + R"(","role":"assistant"})";
  auto reply = session.record_reply(commit->request, byte_view(answer));
  if (!reply) check(std::unexpected(reply.error()));
  if (!adjudicated) return;
  check(session.record_verdict(*reply, vorn::frame::VerdictKind::answer));
  check(session.record_outcome(*reply, "deliver", answer));
}

// The journal's nodes after the run node, oldest first, as stored.
std::vector<std::string> journal_nodes(const Session& session) {
  std::vector<std::string> nodes;
  vorn::frame::Cid at = session.head();
  while (at != session.run()) {
    auto bytes = session.store().read_record_checked(at);
    auto node = bytes ? decode_journal_node(byte_view(*bytes)) : std::unexpected(vorn::frame::CodecError::not_canonical());
    if (!node) die("journal node");
    at = *node->parents.begin();
    nodes.push_back(std::move(*bytes));
  }
  return {nodes.rbegin(), nodes.rend()};
}

// Every file of the store directory: records, sources and the run's root.
std::vector<std::string> store_files(const std::string& root) {
  std::vector<std::string> files;
  DIR* directory = ::opendir(root.c_str());
  if (!directory) die("opendir");
  while (const dirent* entry = ::readdir(directory))
    if (entry->d_type == DT_REG) files.push_back(root + "/" + entry->d_name);
  ::closedir(directory);
  return files;
}

// What one journal record added to the store: its node, and the other
// records and the sources first reached from it.
struct AppendedObjects {
  std::string node;
  std::vector<std::string> records;
  std::vector<std::string> sources;
};

void collect_links(const vorn::frame::DagValue& value, std::vector<vorn::frame::Cid>& links) {
  using namespace vorn::frame;
  if (const Cid* link = value.get_if<Cid>()) {
    links.push_back(*link);
  } else if (const DagList* list = value.get_if<DagList>()) {
    for (const DagValue& element : *list) collect_links(element, links);
  } else if (const DagMap* map = value.get_if<DagMap>()) {
    for (const DagEntry& entry : *map) collect_links(entry.value, links);
  }
}

// Follows every link of `bytes` to what it has not seen yet, filing records
// and sources into `into` (null: only marks them seen).
void reach(const Session& session, const std::string& bytes, std::unordered_set<vorn::frame::Cid, CidHash>& seen,
           AppendedObjects* into) {
  auto value = vorn::frame::decode_canonical_dag_cbor(byte_view(bytes));
  if (!value) die("decode");
  std::vector<vorn::frame::Cid> links;
  collect_links(*value, links);
  for (const vorn::frame::Cid& link : links) {
    if (!seen.insert(link).second) continue;
    if (link.codec == vorn::frame::kRawCodec) {
      auto source = session.store().read_source_verified(link);
      if (!source) die("source");
      if (into) into->sources.push_back(std::move(*source));
      continue;
    }
    auto record = session.store().read_record_checked(link);
    if (!record) die("record");
    reach(session, *record, seen, into);
    if (into) into->records.push_back(std::move(*record));
  }
}

// For each journal node after the run node, oldest first, what it added.
std::vector<AppendedObjects> appended_objects(const Session& session, const std::vector<std::string>& nodes) {
  std::unordered_set<vorn::frame::Cid, CidHash> seen{session.run()};
  for (const std::string& node : nodes) seen.insert(vorn::frame::profile_cid(vorn::frame::kDagCborCodec, byte_view(node)));
  auto run = session.store().read_record_checked(session.run());
  if (!run) die("run node");
  reach(session, *run, seen, nullptr);
  std::vector<AppendedObjects> appended;
  for (const std::string& node : nodes) {
    appended.push_back(AppendedObjects{node, {}, {}});
    reach(session, node, seen, &appended.back());
  }
  return appended;
}

// Copies and hashes every object in memory: the canonical bytes of every
// record written and named, every source named.
double memory_floor_seconds(const std::vector<AppendedObjects>& appended) {
  std::vector<JournalNode> nodes;
  for (const AppendedObjects& objects : appended) nodes.push_back(*decode_journal_node(byte_view(objects.node)));
  std::uint64_t sink = 0;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < appended.size(); ++i) {
    for (const std::string& record : appended[i].records) {
      const std::vector<std::uint8_t> copy(record.begin(), record.end());
      sink += vorn::frame::profile_cid(vorn::frame::kDagCborCodec, copy).digest[0];
    }
    for (const std::string& source : appended[i].sources) {
      const std::vector<std::uint8_t> copy(source.begin(), source.end());
      sink += vorn::frame::cid_for_raw_bytes(copy).digest[0];
    }
    sink += vorn::frame::profile_cid(vorn::frame::kDagCborCodec, encode_journal_node(nodes[i])).digest[0];
  }
  const double seconds = seconds_since(start);
  if (sink == 1) std::fprintf(stderr, " ");
  return seconds;
}

// The durable steps of each append, with nothing else: every file synced and
// moved in place, the store directory synced once, the head file written
// between two syncs of its directory.
double directory_floor_seconds(const std::vector<AppendedObjects>& appended, const std::string& base) {
  const std::string store = base + "/floor";
  const std::string heads = base + "/floor-heads";
  if (::mkdir(store.c_str(), 0777) != 0 || ::mkdir(heads.c_str(), 0777) != 0) die("mkdir");
  std::uint64_t index = 0;
  const auto start = Clock::now();
  for (const AppendedObjects& objects : appended) {
    for (const std::string& record : objects.records)
      vorn::bench::bare_synced_write(store, std::to_string(index++), byte_view(record));
    for (const std::string& source : objects.sources)
      vorn::bench::bare_synced_write(store, std::to_string(index++), byte_view(source));
    const std::string node = std::to_string(index++);
    vorn::bench::bare_synced_write(store, node, byte_view(objects.node));
    vorn::bench::bare_sync_directory(store);
    vorn::bench::bare_sync_directory(heads);
    vorn::bench::bare_durable_write(heads, "head", byte_view(node + "\n"));
  }
  return seconds_since(start);
}

constexpr int kRestoreRounds = 5;

// The per-pair cost of one growing session, at checkpoints.
void scaling(Session& session, std::uint64_t pairs, bool adjudicated) {
  constexpr std::uint64_t kWindow = 1000;
  std::vector<std::uint64_t> checkpoints;
  for (std::uint64_t at = kWindow; at < pairs; at *= 10) checkpoints.push_back(at);
  checkpoints.push_back(pairs);
  const auto start = Clock::now();
  auto window_start = start;
  std::size_t next = 0;
  for (std::uint64_t i = 0; i < pairs; ++i) {
    if (i + kWindow == checkpoints[next]) window_start = Clock::now();
    record_pair(session, i, adjudicated);
    if (i + 1 == checkpoints[next]) {
      const double done = static_cast<double>(i + 1);
      const double window = static_cast<double>(std::min(kWindow, i + 1));
      std::printf("%llu %.3f %.3f\n", static_cast<unsigned long long>(i + 1), seconds_since(start) / done * 1e6,
                  seconds_since(i + 1 >= kWindow ? window_start : start) / window * 1e6);
      std::fflush(stdout);
      ++next;
    }
  }
}

// Restores the run from its head in rounds, each round followed or preceded
// by the raw pass over the same files.
void restore_rounds(const std::string& root, vorn::frame::Cid head, const SessionConfig& config,
                    std::uint64_t records) {
  std::vector<std::uint8_t> buffer;
  for (int round = 0; round < kRestoreRounds; ++round) {
    const std::vector<std::string> files = store_files(root);
    const auto raw = [&] {
      const auto start = Clock::now();
      for (const std::string& file : files)
        if (!vorn::bench::raw_read_and_hash(file, buffer)) die("raw read");
      return seconds_since(start);
    };
    const auto restore = [&] {
      const auto start = Clock::now();
      auto restored = Session::restore_with_config(root, head, config);
      if (!restored) check(std::unexpected(restored.error()));
      head = restored->head();
      return seconds_since(start);
    };
    double bare_seconds = 0, restore_seconds = 0;
    if (round % 2 == 0) {
      restore_seconds = restore();
      bare_seconds = raw();
    } else {
      bare_seconds = raw();
      restore_seconds = restore();
    }
    const double count = static_cast<double>(records);
    std::printf("%.1f %.1f %llu\n", count / restore_seconds, count / bare_seconds,
                static_cast<unsigned long long>(records));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: session_bench memory|directory|restore|scaling|adjudicated DIR PAIRS\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string base = argv[2];
  const auto pairs = static_cast<std::uint64_t>(std::atoll(argv[3]));
  SessionConfig config;
  // Room for the resume records of the restore rounds, and for adjudications.
  config.max_history_nodes = 6 * pairs + 2 + kRestoreRounds;

  const bool growing = mode == "scaling" || mode == "adjudicated";
  auto store = mode == "memory" || growing ? open_store_memory(config.max_record_bytes)
                                : open_store_directory(base + "/store", config.max_record_bytes);
  if (!store) check(std::unexpected(store.error()));
  auto session = Session::create(std::move(*store), config);
  if (!session) check(std::unexpected(session.error()));

  if (growing) {
    scaling(*session, pairs, mode == "adjudicated");
    return 0;
  }
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < pairs; ++i) record_pair(*session, i);
  const double session_seconds = seconds_since(start);
  if (mode == "restore") {
    const vorn::frame::Cid head = session->head();
    const std::string root = *session->store().root();
    const std::uint64_t records = session->journal_len();
    { const Session writer = std::move(*session); }  // the writer stops: its lock is released
    restore_rounds(root, head, config, records);
    return 0;
  }

  const std::vector<std::string> nodes = journal_nodes(*session);
  double bare_seconds = 0;
  double append_seconds = 0;
  if (mode == "memory") {
    std::vector<JournalNode> records;
    for (const std::string& bytes : nodes) records.push_back(*decode_journal_node(byte_view(bytes)));
    std::uint64_t sink = 0;
    const auto bare_start = Clock::now();
    for (const JournalNode& node : records)
      sink += vorn::frame::profile_cid(vorn::frame::kDagCborCodec, encode_journal_node(node)).digest[0];
    bare_seconds = seconds_since(bare_start);
    if (sink == 1) std::fprintf(stderr, " ");
  } else {
    const std::string bare_directory = base + "/bare";
    if (::mkdir(bare_directory.c_str(), 0777) != 0) die("mkdir");
    std::uint64_t index = 0;
    const auto bare_start = Clock::now();
    for (const std::string& bytes : nodes)
      vorn::bench::bare_durable_write(bare_directory, std::to_string(index++), byte_view(bytes));
    bare_seconds = seconds_since(bare_start);

    const std::string nodes_directory = base + "/append";
    const std::string heads_directory = base + "/append-heads";
    if (::mkdir(nodes_directory.c_str(), 0777) != 0 || ::mkdir(heads_directory.c_str(), 0777) != 0) die("mkdir");
    index = 0;
    const auto append_start = Clock::now();
    for (const std::string& bytes : nodes) {
      const std::string name = std::to_string(index++);
      vorn::bench::bare_durable_write(nodes_directory, name, byte_view(bytes));
      vorn::bench::bare_durable_write(heads_directory, "head", byte_view(name + "\n"));
    }
    append_seconds = seconds_since(append_start);
  }
  const std::vector<AppendedObjects> appended = appended_objects(*session, nodes);
  const double floor_seconds =
      mode == "memory" ? memory_floor_seconds(appended) : directory_floor_seconds(appended, base);
  const double records = static_cast<double>(nodes.size());
  if (mode == "memory") {
    std::printf("%.1f %.1f %zu %.1f\n", records / session_seconds, records / bare_seconds, nodes.size(),
                records / floor_seconds);
  } else {
    std::printf("%.1f %.1f %zu %.1f %.1f\n", records / session_seconds, records / bare_seconds, nodes.size(),
                records / append_seconds, records / floor_seconds);
  }
  return 0;
}
