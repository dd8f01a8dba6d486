// Workspace search when no searching thread can start: the calling thread
// walks and searches alone, and finds what the threads find together.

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

#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/thread_fault.hpp"
#include "vorn-tools/src/search.hpp"

namespace vorn::tools {
namespace {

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

// Searches `root` in a child process in which every thread start fails, and
// compares with `expected`: exit code 0 when the hits agree, 1 when they do
// not, 2 when the search failed, 3 when no thread start was even tried (the
// case tested nothing). A search that hangs is ended by SIGALRM.
ChildEnd search_alone_in_child(const std::string& root, const HitRows& expected) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(kSearchSeconds);
    int code = 0;
    try {
      vorn::testing::ThreadStartFault fault(1, /*sticky=*/true);
      auto alone = search_workspace("needle", root);
      fault.disarm();
      if (!alone) code = 2;
      else if (rows_of(*alone) != expected) code = 1;
      else if (!fault.fired()) code = 3;
    } catch (...) {
      code = 2;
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

}  // namespace
}  // namespace vorn::tools
