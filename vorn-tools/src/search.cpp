#include "vorn-tools/src/search.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/fs/walk.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-tools/src/pattern.hpp"
#include "vorn-tools/src/search_file.hpp"

namespace vorn::tools {
namespace {

// Files handed out but not yet merged, at most: bounds the memory a walk far
// ahead of the searching threads can take. A walk held back waits until half
// of them are merged, so that it is not woken for every file.
constexpr std::uint64_t kFilesInFlight = 4096;

// Files are handed from the walk to a searching thread in batches of up to
// this many (never across a directory boundary), so that threads wake and
// take the lock once per batch rather than once per file.
constexpr std::size_t kBatchFiles = 16;

// A file larger than two parts is searched in parts of this size (or more,
// so that there are at most kMostParts), each on whichever thread is free.
constexpr std::uint64_t kPartBytes = 4 << 20;
constexpr std::uint64_t kMostParts = 1024;

// A large file being searched in parts. The threads helping with it take
// the next part in turn; the other members are guarded by the search's mutex.
struct FileParts {
  SearchedFile file;
  std::string hit_path;
  std::size_t limit = 0;  // hits that can still count
  std::uint64_t part_bytes = 0;
  std::vector<RangeResult> results;  // one per part
  std::size_t next_part = 0;         // the first part no thread has taken
  std::size_t remaining = 0;         // parts neither searched nor given up
  // A part could not be searched, so neither can the file: read without the
  // lock by the threads still searching parts of it.
  std::atomic<bool> abandoned{false};
};

// The state shared by the walk (on the calling thread) and the searching
// threads. Files get sequence numbers in walk order; their hits are merged in
// that order, so the result is the one a single thread walking and searching
// would give, with the hit cap applied in that order. No searching thread
// touches Python.
class OrderedSearch {
 public:
  OrderedSearch(const LinePattern& pattern, std::size_t cpus)
      : pattern_(pattern), most_searchers_(cpus), split_large_files_(cpus > 1) {
    // So that a started thread is always kept, and a searcher giving up
    // can always hand its place back.
    searchers_.reserve(most_searchers_);
    given_up_places_.reserve(most_searchers_);
  }
  // A thread still running is joined before the state it uses goes.
  ~OrderedSearch() {
    for (std::thread& searcher : searchers_) {
      if (searcher.joinable()) searcher.join();
    }
  }
  OrderedSearch(const OrderedSearch&) = delete;
  OrderedSearch& operator=(const OrderedSearch&) = delete;

  // Walks on this thread, starting searching threads as files come in faster
  // than the idle ones take them; then searches on this thread too.
  ToolResult<std::vector<Hit>> run(const std::string& root);

  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // Whether the files already searched hold enough hits that no file the
  // walk finds from now on can add one.
  bool enough_found() const { return enough_found_.load(std::memory_order_relaxed); }

  // Queues files for searching, in walk order, and empties `paths`; waits
  // while too many are in flight.
  void add_files(std::vector<std::string>& paths);

 private:
  struct Job {
    std::uint64_t sequence = 0;
    std::string path;                   // a whole file,
    std::shared_ptr<FileParts> parts;   // or help with the parts of a large one
  };
  struct Slot {
    bool done = false;
    std::vector<Hit> hits;
    std::optional<int> walk_error;  // the walk failed here: the search fails unless the cap came first
  };

  void add_walk_error(int error_number);
  void end_walk();
  // Searches queued files until none is left and the walk is over, or, for
  // the walking thread when no searching thread could start, until few
  // enough files are in flight for the walk to go on.
  void search_files(bool until_caught_up = false);
  bool caught_up() const { return next_sequence_ - merged_count_ <= kFilesInFlight / 2; }
  // The hits of a whole file, at most `limit` (none when it is passed over),
  // or nothing when it was split into parts, which are merged when the last
  // is searched.
  std::optional<std::vector<Hit>> search_whole_file(FileSearcher& searcher, Job& job, std::size_t limit);
  // How many hits a file queued now can still add: the hits of the files
  // searched so far all come before its own.
  std::size_t hits_still_counting() const { return MAX_HITS - std::min(MAX_HITS, hits_found_); }
  // Searches parts of a large file until none is left.
  void search_parts(FileSearcher& searcher, const Job& job);
  // Gives up the parts no thread has taken once the file is abandoned, and
  // merges the file once nothing remains; the lock is held.
  void settle_parts(const Job& job);
  // Starts searching threads while queued jobs outnumber the idle ones; the lock is held.
  void start_searchers();
  // Marks the file at `sequence` searched with `hits` and merges; the lock is held.
  void finish_file(std::uint64_t sequence, std::vector<Hit> hits);
  // Merges the finished slots at the front, in order; the lock is held.
  void merge_finished();
  // Keeps the exception being handled for the calling thread and stops everything.
  void record_fault();
  // A searching thread that could not set up leaves the search to the
  // others and hands back its place in searchers_.
  void give_up_searching(std::size_t place) noexcept;

  const LinePattern& pattern_;
  const std::size_t most_searchers_;
  const bool split_large_files_;
  std::mutex mutex_;
  std::condition_variable work_ready_;  // a job was queued, or there will be none, or the search stopped
  std::condition_variable merged_;      // the walk may go on: few files in flight, or the search stopped
  bool walk_waiting_ = false;
  unsigned idle_searchers_ = 0;
  unsigned live_searchers_ = 0;  // started and not given up: the threads that search
  unsigned whole_files_in_progress_ = 0;  // each may still be split into parts
  std::deque<Job> jobs_;
  std::deque<Slot> slots_;  // slots_[0] has sequence `merged_count_`
  std::uint64_t merged_count_ = 0;
  std::size_t hits_found_ = 0;  // in the files searched so far, merged or not
  std::atomic<bool> enough_found_{false};
  std::uint64_t next_sequence_ = 0;
  bool walk_ended_ = false;
  std::atomic<bool> stop_{false};
  std::vector<Hit> hits_;
  std::optional<int> failure_;
  std::exception_ptr fault_;  // an unexpected failure on a searching thread
  // Started with every signal blocked, as the runtime's threads are: signals
  // belong to the host's main thread. At most most_searchers_ places.
  std::vector<std::thread> searchers_;
  // Places of searchers_ whose thread gave up. Such a place is joined before
  // a thread is started for it, and holds none when that start is refused.
  std::vector<std::size_t> given_up_places_;
};

class WalkFeeder final : public fs::WalkVisitor {
 public:
  explicit WalkFeeder(OrderedSearch& search) : search_(search) {}

  bool skip_name(std::string_view name) override {
    return name.starts_with('.') || name == "node_modules" || name == "target";
  }

  fs::Flow on_directory(const fs::WalkEntry&) override {
    flush();
    return done() ? fs::Flow::stop : fs::Flow::proceed;
  }

  fs::Flow on_file(const fs::WalkEntry& entry) override {
    if (done()) return fs::Flow::stop;
    if (entry.kind == fs::FileKind::regular) {
      batch_.emplace_back(entry.path);
      if (batch_.size() == kBatchFiles) flush();
    }
    return fs::Flow::proceed;
  }

  // Hands the files gathered so far to the search.
  void flush() {
    if (!batch_.empty()) search_.add_files(batch_);
  }

 private:
  // Nothing further in the walk can change the result.
  bool done() const { return search_.stopped() || search_.enough_found(); }

  OrderedSearch& search_;
  std::vector<std::string> batch_;
};

void OrderedSearch::start_searchers() {
  // A thread takes a batch of files at a time. Only the threads that search
  // count towards the most: one that could not set up leaves room for another.
  while (!stopped() && jobs_.size() > idle_searchers_ * kBatchFiles && live_searchers_ < most_searchers_) {
    // Every place is taken by a searching thread unless one was given up.
    const std::size_t place = given_up_places_.empty() ? searchers_.size() : given_up_places_.back();
    // A thread that gave up is past its last use of the lock: it only ends.
    if (place < searchers_.size() && searchers_[place].joinable()) searchers_[place].join();
    // The walk does not wait for a searcher to set up: one that cannot
    // gives its place back.
    auto started = rt::launch_thread("vorn-search", [this, place](bool set_up) {
      if (set_up) search_files();
      else give_up_searching(place);
    });
    if (!started) return;  // no more threads to be had: the ones running go on
    if (place == searchers_.size()) {
      searchers_.push_back(std::move(*started));  // room was made for it
    } else {
      searchers_[place] = std::move(*started);
      given_up_places_.pop_back();
    }
    ++idle_searchers_;  // counted until it takes its first job
    ++live_searchers_;
  }
}

void OrderedSearch::add_files(std::vector<std::string>& paths) {
  std::unique_lock lock(mutex_);
  if (next_sequence_ - merged_count_ >= kFilesInFlight && !enough_found()) {
    walk_waiting_ = true;
    merged_.wait(lock, [&] { return caught_up() || stopped() || enough_found() || live_searchers_ == 0; });
    walk_waiting_ = false;
    if (!caught_up() && !stopped() && !enough_found()) {
      // No searching thread could start or set up: the walk searches what
      // is in flight itself.
      ++idle_searchers_;
      lock.unlock();
      search_files(true);
      lock.lock();
    }
  }
  if (!stopped() && !enough_found()) {
    for (std::string& path : paths) {
      slots_.emplace_back();
      jobs_.push_back(Job{next_sequence_++, std::move(path), nullptr});
    }
    work_ready_.notify_one();
    start_searchers();
  }
  paths.clear();
}

void OrderedSearch::add_walk_error(int error_number) {
  std::lock_guard lock(mutex_);
  if (stopped()) return;
  Slot& slot = slots_.emplace_back();
  slot.done = true;
  slot.walk_error = error_number;
  ++next_sequence_;
  merge_finished();
}

void OrderedSearch::end_walk() {
  std::lock_guard lock(mutex_);
  walk_ended_ = true;
  work_ready_.notify_all();
}

void OrderedSearch::finish_file(std::uint64_t sequence, std::vector<Hit> hits) {
  if (stopped()) return;
  hits_found_ += hits.size();
  if (hits_found_ >= MAX_HITS) enough_found_ = true;
  Slot& slot = slots_[sequence - merged_count_];
  slot.done = true;
  slot.hits = std::move(hits);
  merge_finished();
}

void OrderedSearch::merge_finished() {
  while (!slots_.empty() && slots_.front().done && !stopped()) {
    Slot& slot = slots_.front();
    if (slot.walk_error) {
      failure_ = slot.walk_error;
      stop_ = true;
      break;
    }
    const std::size_t taken = std::min(MAX_HITS - hits_.size(), slot.hits.size());
    std::move(slot.hits.begin(), slot.hits.begin() + static_cast<std::ptrdiff_t>(taken), std::back_inserter(hits_));
    slots_.pop_front();
    ++merged_count_;
    if (hits_.size() >= MAX_HITS) stop_ = true;
  }
  if (stopped()) work_ready_.notify_all();
  if (walk_waiting_ && (caught_up() || stopped() || enough_found())) {
    merged_.notify_all();
  }
}

std::optional<std::vector<Hit>> OrderedSearch::search_whole_file(FileSearcher& searcher, Job& job,
                                                                 std::size_t limit) {
  if (limit == 0) return std::vector<Hit>{};
  std::optional<SearchedFile> file = open_searched_file(job.path.c_str());
  std::string hit_path = file ? text::decode_lossy(job.path) : std::string();
  if (file && split_large_files_ && file->size > 2 * kPartBytes) {
    auto parts = std::make_shared<FileParts>();
    parts->file = std::move(*file);
    parts->hit_path = std::move(hit_path);
    parts->limit = limit;
    parts->part_bytes = std::max(kPartBytes, (parts->file.size + kMostParts - 1) / kMostParts);
    parts->remaining = static_cast<std::size_t>((parts->file.size + parts->part_bytes - 1) / parts->part_bytes);
    parts->results.resize(parts->remaining);
    job.parts = std::move(parts);
    {
      // Helpers go first in the queue, for the idle threads.
      std::lock_guard lock(mutex_);
      const std::size_t helpers = std::min<std::size_t>(job.parts->remaining - 1, most_searchers_);
      for (std::size_t i = 0; i < helpers; ++i) jobs_.push_front(Job{job.sequence, {}, job.parts});
      --whole_files_in_progress_;
      work_ready_.notify_all();
      start_searchers();
    }
    search_parts(searcher, job);
    return std::nullopt;
  }
  if (!file) return std::vector<Hit>{};
  RangeResult result = searcher.search(*file, 0, kToTheEnd, hit_path, limit, RangeStop{stop_});
  return result.searched ? std::move(result.hits) : std::vector<Hit>{};
}

void OrderedSearch::search_parts(FileSearcher& searcher, const Job& job) {
  FileParts& parts = *job.parts;
  while (true) {
    std::size_t part;
    {
      std::lock_guard lock(mutex_);
      if (parts.abandoned || parts.next_part == parts.results.size()) return;
      part = parts.next_part++;
    }
    const std::uint64_t begin = part * parts.part_bytes;
    const bool last = part + 1 == parts.results.size();
    const std::uint64_t end = last ? kToTheEnd : begin + parts.part_bytes;
    RangeResult result = searcher.search(parts.file, begin, end, parts.hit_path, parts.limit, RangeStop{stop_, &parts.abandoned});
    std::lock_guard lock(mutex_);
    if (!result.searched) parts.abandoned = true;
    parts.results[part] = std::move(result);
    --parts.remaining;
    settle_parts(job);
  }
}

void OrderedSearch::settle_parts(const Job& job) {
  FileParts& parts = *job.parts;
  if (parts.abandoned) {
    parts.remaining -= parts.results.size() - parts.next_part;
    parts.next_part = parts.results.size();
  }
  if (parts.remaining != 0) return;
  // The file counts only when every part was searched (all of it is UTF-8).
  std::vector<Hit> hits;
  std::uint64_t lines_before = 0;
  for (RangeResult& part : parts.results) {
    if (parts.abandoned || hits.size() >= parts.limit) break;
    for (Hit& hit : part.hits) {
      if (hits.size() >= parts.limit) break;
      hit.line_number += lines_before;
      hits.push_back(std::move(hit));
    }
    lines_before += part.line_feeds;
  }
  finish_file(job.sequence, std::move(hits));
}

void OrderedSearch::search_files(bool until_caught_up) {
  try {
    FileSearcher searcher(pattern_);
    std::vector<Job> batch;
    std::vector<std::pair<std::uint64_t, std::vector<Hit>>> finished;
    bool helping = false;  // the batch is one job of helping with a large file
    std::size_t limit = 0;  // hits each file of the batch can still add
    while (true) {
      batch.clear();
      finished.clear();
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] {
          return until_caught_up || !jobs_.empty() || stopped() || (walk_ended_ && whole_files_in_progress_ == 0);
        });
        --idle_searchers_;
        if (stopped() || jobs_.empty() || (until_caught_up && caught_up())) return;
        // Help with a large file, or take a batch of whole files.
        do {
          batch.push_back(std::move(jobs_.front()));
          jobs_.pop_front();
        } while (!batch.front().parts && batch.size() < kBatchFiles && !jobs_.empty() && !jobs_.front().parts);
        helping = batch.front().parts != nullptr;
        limit = hits_still_counting();
        if (!helping) whole_files_in_progress_ += static_cast<unsigned>(batch.size());
        if (!jobs_.empty()) work_ready_.notify_one();
      }
      std::size_t split = 0;  // whole files of the batch split into parts (merged when their parts are)
      for (Job& job : batch) {
        if (job.parts) {
          search_parts(searcher, job);
        } else if (auto hits = search_whole_file(searcher, job, limit)) {
          finished.emplace_back(job.sequence, std::move(*hits));
        } else {
          ++split;
        }
      }
      std::lock_guard lock(mutex_);
      ++idle_searchers_;
      if (helping) continue;
      whole_files_in_progress_ -= static_cast<unsigned>(batch.size() - split);
      if (walk_ended_ && whole_files_in_progress_ == 0) work_ready_.notify_all();
      for (auto& [sequence, hits] : finished) finish_file(sequence, std::move(hits));
    }
  } catch (...) {
    record_fault();
  }
}

void OrderedSearch::give_up_searching(std::size_t place) noexcept {
  std::lock_guard lock(mutex_);
  --idle_searchers_;
  --live_searchers_;
  given_up_places_.push_back(place);  // room was made for it
  if (walk_waiting_) merged_.notify_all();
}

void OrderedSearch::record_fault() {
  std::lock_guard lock(mutex_);
  if (!fault_) fault_ = std::current_exception();
  stop_ = true;
  work_ready_.notify_all();
  merged_.notify_all();
}

ToolResult<std::vector<Hit>> OrderedSearch::run(const std::string& root) {
  try {
    WalkFeeder feeder(*this);
    auto walked = fs::walk(root, {}, feeder);
    feeder.flush();
    if (!walked) add_walk_error(walked.error().error.code);
  } catch (...) {
    record_fault();
  }
  end_walk();
  // Once the walk is over this thread searches too.
  {
    std::lock_guard lock(mutex_);
    ++idle_searchers_;
  }
  search_files();
  // Threads are started only while there is work, so once this thread has
  // found none left, the set of threads no longer grows.
  std::vector<std::thread> started;
  {
    std::lock_guard lock(mutex_);
    started = std::move(searchers_);
  }
  for (std::thread& searcher : started) {
    if (searcher.joinable()) searcher.join();
  }
  if (fault_) std::rethrow_exception(fault_);
  if (failure_) return os_failure(*failure_);
  return std::move(hits_);
}

}  // namespace

ToolResult<std::vector<Hit>> search_workspace(std::string_view pattern, const std::string& root) {
  auto compiled = LinePattern::compile(pattern);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  OrderedSearch search(*compiled, rt::usable_cpu_count());
  return search.run(root);
}

}  // namespace vorn::tools
