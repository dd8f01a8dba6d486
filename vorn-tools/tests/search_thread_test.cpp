// Workspace search when searching threads cannot start or set up: the
// calling thread walks and searches alone, or with the threads it could get,
// and finds what the threads find together.

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "platform/testing/alloc_fault.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/thread_fault.hpp"
#include "vorn-tools/src/search.hpp"

namespace vorn::tools {
namespace {

using vorn::testing::AllocationFault;
using vorn::testing::FaultThreads;
using vorn::testing::ScratchDir;

// Generous for a search of a few thousand small files on one thread.
constexpr unsigned kSearchSeconds = 20;

using HitRows = std::vector<std::tuple<std::string, std::uint64_t, std::string>>;

HitRows rows_of(const std::vector<Hit>& hits) {
  HitRows rows;
  for (const Hit& hit : hits) rows.emplace_back(hit.path, hit.line_number, hit.line);
  return rows;
}

// How a forked child ended: its exit code, or the signal that ended it.
struct ChildEnd {
  int code = -1;
  int signal = 0;
};

// Runs `search` in a forked child, which exits with the code it returns (2
// when it throws). A search that hangs is ended by SIGALRM.
template <class Search>
ChildEnd in_child(Search&& search) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(kSearchSeconds);
    int code = 2;
    try {
      code = search();
    } catch (...) {
    }
    ::_exit(code);
  }
  if (pid < 0) return {};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
  return {WEXITSTATUS(status), 0};
}

// Searches `root` in a child process in which every thread start fails, and
// compares with `expected`: exit code 0 when the hits agree, 1 when they do
// not, 2 when the search failed, 3 when no thread start was even tried (the
// case tested nothing).
ChildEnd search_alone_in_child(const std::string& root, const HitRows& expected) {
  return in_child([&] {
    vorn::testing::ThreadStartFault fault(1, /*sticky=*/true);
    auto alone = search_workspace("needle", root);
    fault.disarm();
    if (!alone) return 2;
    if (rows_of(*alone) != expected) return 1;
    return fault.fired() ? 0 : 3;
  });
}

// Searches `root` in a child process that may run on one CPU, so with one
// searching thread, the first of which cannot set up (its first request for
// memory fails), and compares with `expected`: exit code 0 when the hits
// agree and another searching thread took its place, 1 when the hits differ,
// 2 when the search failed, 3 when the set-up did not fail (the case tested
// nothing), 4 when no thread took the place of the one that gave up.
ChildEnd search_after_a_failed_set_up_in_child(const std::string& root, const HitRows& expected) {
  return in_child([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) return 2;
    vorn::testing::ThreadStartFault starts(SIZE_MAX);  // counts the starts, fails none
    AllocationFault fault(1, {.threads = FaultThreads::named, .thread_name = "vorn-search"});
    auto found = search_workspace("needle", root);
    fault.disarm();
    starts.disarm();
    if (!found) return 2;
    if (rows_of(*found) != expected) return 1;
    if (!fault.fired()) return 3;
    return starts.starts() >= 2 ? 0 : 4;
  });
}

std::string numbered_lines(int count, int needle_every) {
  std::string text;
  for (int line = 1; line <= count; ++line) {
    text += line % needle_every == 0 ? fmt::format("{} needle here\n", line) : fmt::format("{} hay\n", line);
  }
  return text;
}

// Every fixture has matches spread over files in several directories (fewer
// than the hit cap), and a file that is not UTF-8 among them.
void write_common(const ScratchDir& scratch) {
  for (int dir = 0; dir < 4; ++dir) {
    for (int file = 0; file < 20; ++file) {
      scratch.write(fmt::format("d{}/f{:02}.txt", dir, file), numbered_lines(30, 7 + file % 5));
    }
  }
  scratch.write("d1/binary.txt", std::string("needle \xff\xfe\n", 10));
}

struct Fixture {
  const char* name;
  void (*add)(const ScratchDir&);
};

const Fixture kFixtures[] = {
    {"small files and one large enough to be searched in parts",
     [](const ScratchDir& scratch) {
       std::string large;
       for (int line = 1; large.size() <= 9u << 20; ++line) large += line % 100'000 == 0 ? "needle\n" : "hay\n";
       scratch.write("d2/large.txt", large);
     }},
    // More than the walk lets be in flight before it waits for the searching
    // threads to catch up.
    {"more files than the walk lets be in flight",
     [](const ScratchDir& scratch) {
       for (int file = 0; file < 4200; ++file) {
         scratch.write(fmt::format("many/{:04}.txt", file), file % 400 == 0 ? "needle\n" : "hay\n");
       }
     }},
};

TEST(SearchWithoutThreads, TheCallingThreadAloneFindsWhatTheThreadsFind) {
  for (const Fixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.name);
    ScratchDir scratch;
    write_common(scratch);
    fixture.add(scratch);
    auto with_threads = search_workspace("needle", scratch.root());
    ASSERT_TRUE(with_threads);
    ASSERT_FALSE(with_threads->empty());
    const ChildEnd alone = search_alone_in_child(scratch.root(), rows_of(*with_threads));
    EXPECT_EQ(alone.signal, 0) << (alone.signal == SIGALRM ? "the search hung" : "the search died");
    EXPECT_EQ(alone.code, 0);
  }
}

// A searching thread that could not set up does not count among the search's
// threads: one that can takes its place. On one CPU, the search's only
// searcher fails to set up while the walk runs ahead of it; the walk waits
// once more files are in flight than it lets be, finds no searcher, searches
// some itself and goes on, and another searcher must then start.
TEST(SearchWithoutThreads, AThreadThatCouldNotSetUpLeavesItsPlaceToAnother) {
  ScratchDir scratch;
  write_common(scratch);
  kFixtures[1].add(scratch);  // more files than the walk lets be in flight
  auto with_threads = search_workspace("needle", scratch.root());
  ASSERT_TRUE(with_threads);
  const ChildEnd ended = search_after_a_failed_set_up_in_child(scratch.root(), rows_of(*with_threads));
  EXPECT_EQ(ended.signal, 0) << (ended.signal == SIGALRM ? "the search hung" : "the search died");
  EXPECT_EQ(ended.code, 0);
}

}  // namespace
}  // namespace vorn::tools
