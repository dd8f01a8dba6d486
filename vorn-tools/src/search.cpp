#include "vorn-tools/src/search.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/fs/walk.hpp"
#include "vorn-tools/src/pattern.hpp"
#include "vorn-tools/src/search_file.hpp"

namespace vorn::tools {
namespace {

// Files handed out but not yet merged, at most: bounds the memory a walk far
// ahead of the searching threads can take.
constexpr std::uint64_t kFilesInFlight = 4096;

// The CPUs this process may run on.
unsigned usable_cpus() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The state shared by the walk (on the calling thread) and the searching
// threads. Files get sequence numbers in walk order; their hits are merged in
// that order, so the result is the one a single thread walking and searching
// would give, with the hit cap applied in that order.
class OrderedSearch {
 public:
  // Searches on at most `threads` threads besides the calling one.
  OrderedSearch(const LinePattern& pattern, unsigned threads) : pattern_(pattern), most_searchers_(threads) {}

  // Runs the walk on this thread, starting searching threads as files come
  // in faster than the idle ones take them; then searches on this thread too.
  ToolResult<std::vector<Hit>> run(const std::string& root);

  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // Queues a file for searching; waits while too many are in flight.
  void add_file(std::string_view path);

 private:
  struct Job {
    std::string path;
    std::uint64_t sequence;
  };
  struct Slot {
    bool done = false;
    std::vector<Hit> hits;
    std::optional<int> walk_error;  // the walk failed here: the search fails unless the cap came first
  };

  void add_walk_error(int error_number);
  void end_walk();
  void search_files();
  // Keeps the exception being handled for the calling thread and stops everything.
  void record_fault();
  // Merges the finished slots at the front, in order; the lock is held.
  void merge_finished();

  const LinePattern& pattern_;
  const unsigned most_searchers_;
  std::vector<std::jthread> searchers_;  // started and joined by the walking thread
  std::mutex mutex_;
  unsigned idle_searchers_ = 0;
  std::condition_variable work_ready_;  // a job was queued, or the walk ended, or the search stopped
  std::condition_variable merged_;      // the front of the slots moved
  std::deque<Job> jobs_;
  std::deque<Slot> slots_;              // slots_[0] has sequence `merged_count_`
  std::uint64_t merged_count_ = 0;
  std::uint64_t next_sequence_ = 0;
  bool walk_ended_ = false;
  std::atomic<bool> stop_{false};
  std::vector<Hit> hits_;
  std::optional<int> failure_;
  std::exception_ptr fault_;  // an unexpected failure on a searching thread
};

class WalkFeeder final : public fs::WalkVisitor {
 public:
  explicit WalkFeeder(OrderedSearch& search) : search_(search) {}

  bool skip_name(std::string_view name) override {
    return name.starts_with('.') || name == "node_modules" || name == "target";
  }

  fs::Flow on_directory(const fs::WalkEntry&) override {
    return search_.stopped() ? fs::Flow::stop : fs::Flow::proceed;
  }

  fs::Flow on_file(const fs::WalkEntry& entry) override {
    if (search_.stopped()) return fs::Flow::stop;
    if (entry.kind == fs::FileKind::regular) search_.add_file(entry.path);
    return fs::Flow::proceed;
  }

 private:
  OrderedSearch& search_;
};

void OrderedSearch::add_file(std::string_view path) {
  bool start_searcher = false;
  {
    std::unique_lock lock(mutex_);
    merged_.wait(lock, [&] { return next_sequence_ - merged_count_ < kFilesInFlight || stopped(); });
    if (stopped()) return;
    slots_.emplace_back();
    jobs_.push_back(Job{std::string(path), next_sequence_++});
    work_ready_.notify_one();
    start_searcher = jobs_.size() > idle_searchers_ && searchers_.size() < most_searchers_;
  }
  if (!start_searcher) return;
  try {
    searchers_.emplace_back([this] { search_files(); });
  } catch (const std::system_error&) {
    // No more threads to be had: the ones running (and this one) go on.
  }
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

void OrderedSearch::merge_finished() {
  while (!slots_.empty() && slots_.front().done && !stopped()) {
    Slot& slot = slots_.front();
    if (slot.walk_error) {
      failure_ = slot.walk_error;
      stop_ = true;
      break;
    }
    const std::size_t room = MAX_HITS - hits_.size();
    const std::size_t taken = std::min(room, slot.hits.size());
    std::move(slot.hits.begin(), slot.hits.begin() + static_cast<std::ptrdiff_t>(taken), std::back_inserter(hits_));
    slots_.pop_front();
    ++merged_count_;
    if (hits_.size() >= MAX_HITS) stop_ = true;
  }
  if (stopped()) work_ready_.notify_all();
  merged_.notify_all();
}

void OrderedSearch::search_files() {
  try {
    FileSearcher searcher(pattern_);
    std::vector<Hit> hits;
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ++idle_searchers_;
        work_ready_.wait(lock, [&] { return !jobs_.empty() || walk_ended_ || stopped(); });
        --idle_searchers_;
        if (stopped() || jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      hits.clear();
      const bool searched = searcher.search(job.path.c_str(), job.path, MAX_HITS, stop_, hits);
      std::lock_guard lock(mutex_);
      if (stopped()) return;
      Slot& slot = slots_[job.sequence - merged_count_];
      slot.done = true;
      if (searched) slot.hits = std::move(hits);
      hits = {};
      merge_finished();
    }
  } catch (...) {
    record_fault();
  }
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
    if (auto walked = fs::walk(root, {}, feeder); !walked) add_walk_error(walked.error().error.code);
  } catch (...) {
    record_fault();
  }
  end_walk();
  // Once the walk is over this thread searches too.
  search_files();
  for (std::jthread& searcher : searchers_) searcher.join();
  if (fault_) std::rethrow_exception(fault_);
  if (failure_) return os_failure(*failure_);
  return std::move(hits_);
}

}  // namespace

ToolResult<std::vector<Hit>> search_workspace(std::string_view pattern, const std::string& root) {
  auto compiled = LinePattern::compile(pattern);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  OrderedSearch search(*compiled, usable_cpus());
  return search.run(root);
}

}  // namespace vorn::tools
