// The HTTP client's own threads: the transfer thread and the resolver's pool
// start with the work that needs them, a refused start fails that work alone
// and the next one tries again, and a forked child starts its own. Each test
// runs in a process of its own (rerun.hpp): the threads start once per
// process.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/system_lookup.hpp"
#include "platform/http/tests/loopback_server.hpp"
#include "platform/http/tests/requests.hpp"
#include "platform/http/tests/rerun.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/thread_fault.hpp"
#include "platform/testing/threads.hpp"

namespace vorn::http {
namespace {

using namespace std::chrono_literals;
using namespace testing::requests;
using testing::is_rerun;
using testing::LoopbackServer;
using vorn::testing::ThreadStartFault;
using vorn::testing::threads_named;

constexpr std::string_view kRefused = "could not start a thread: Resource temporarily unavailable";

// Whether `signal` rings within `limit`.
bool rings(const detail::AnswerSignal& signal, std::chrono::milliseconds limit) {
  pollfd waiting{signal.fd(), POLLIN, 0};
  return ::poll(&waiting, 1, static_cast<int>(limit.count())) == 1;
}

// Waits for the answers of `lookups`, which all raise `signal`; gives up
// (leaving the missing ones empty) when a while passes with none coming in.
std::vector<std::optional<detail::Resolved>> answers_of(
    const std::vector<std::shared_ptr<detail::SystemLookup>>& lookups, detail::AnswerSignal& signal) {
  std::vector<std::optional<detail::Resolved>> answers(lookups.size());
  const auto missing = [&] { return std::ranges::any_of(answers, [](const auto& answer) { return !answer; }); };
  while (missing() && rings(signal, 30s)) {
    signal.clear();  // before taking: an answer that comes in later rings again
    for (std::size_t i = 0; i < lookups.size(); ++i) {
      if (!answers[i]) answers[i] = lookups[i]->take();
    }
  }
  return answers;
}

// The transfer thread starts with the first transfer, not with a client. A
// send whose thread cannot start fails before anything is sent, with the
// reason; nothing of it holds up what comes next: the wait and the client go
// away, and the next send starts the thread and goes through.
TEST(HttpTransferThread, StartsWithTheFirstSendWhichFailsUnsentWhenItCannot) {
  if (!is_rerun()) return testing::rerun_in_own_process();
  LoopbackServer server(say_hello);
  const std::string url = server.url("/");
  {
    ThreadStartFault fault(1, /*sticky=*/true);
    ASSERT_TRUE(Client::build().has_value());
    fault.disarm();
    EXPECT_EQ(fault.starts(), 0u) << "building a client started threads";
  }
  ASSERT_TRUE(rt::ensure_runtime().has_value());  // the runtime's threads are not the ones under test

  {
    const Client client = make_client();
    ThreadStartFault fault(1);
    const Outcome refused = get(client, url);  // its wait goes with the task
    fault.disarm();
    EXPECT_EQ(fault.starts(), 1u);
    EXPECT_EQ(refused.failure, fmt::format("error sending request for url ({}): {}", url, kRefused));
  }  // and the client here
  EXPECT_EQ(server.accepted(), 0);
  EXPECT_TRUE(threads_named("vorn-http").empty());

  EXPECT_EQ(get(make_client(), url).body, "hello");
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(threads_named("vorn-http").size(), 1u);
}

// A system lookup with no thread to run it and none to be started fails at
// once and stays nowhere: the thread the next lookup starts runs that one
// alone (queued first, the refused lookup would have run first and rung).
TEST(HttpSystemLookup, NoThreadToRunItFailsTheLookupAndQueuesNothing) {
  if (!is_rerun()) return testing::rerun_in_own_process();
  const auto refused_signal = std::make_shared<detail::AnswerSignal>();
  {
    ThreadStartFault fault(1, /*sticky=*/true);
    try {
      detail::look_up_with_system("127.0.0.1", refused_signal);
      fault.disarm();
      ADD_FAILURE() << "a lookup was queued with no thread to run it";
    } catch (const std::system_error& e) {
      fault.disarm();
      EXPECT_EQ(e.what(), kRefused);
    }
    EXPECT_EQ(fault.starts(), 1u);
  }
  EXPECT_TRUE(threads_named("vorn-resolve").empty());

  const auto signal = std::make_shared<detail::AnswerSignal>();
  const auto answers = answers_of({detail::look_up_with_system("127.0.0.1", signal)}, *signal);
  ASSERT_TRUE(answers[0].has_value()) << "no answer";
  EXPECT_EQ(answers[0]->addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_FALSE(rings(*refused_signal, 0ms)) << "the refused lookup ran after all";
  EXPECT_EQ(threads_named("vorn-resolve").size(), 1u);
}

// With one lookup thread running and no other to be had, lookups wait for it
// rather than fail: while it is held up by a name that stalls, each one asks
// for a thread of its own and is refused; once it is free it answers them all.
TEST(HttpSystemLookup, OneThreadAnswersEveryLookupWhenNoOtherCanStart) {
  if (!is_rerun()) return testing::rerun_with_name_service();
  const auto signal = std::make_shared<detail::AnswerSignal>();
  std::vector<std::shared_ptr<detail::SystemLookup>> lookups{detail::look_up_with_system("stall.vornbar", signal)};
  ASSERT_TRUE(testing::lookups_stall(1));
  {
    ThreadStartFault fault(1, /*sticky=*/true);
    for (const char* host : {"box.vornbar", "127.0.0.1", "other.vornbar"}) {
      lookups.push_back(detail::look_up_with_system(host, signal));
    }
    fault.disarm();
    EXPECT_EQ(fault.starts(), 3u);
  }
  EXPECT_EQ(threads_named("vorn-resolve").size(), 1u);

  testing::release_stalled_lookups();
  const auto answers = answers_of(lookups, *signal);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i].has_value()) << "lookup " << i << " never answered";
    EXPECT_EQ(answers[i]->addresses, std::vector<std::string>{"127.0.0.1"}) << i << ": " << answers[i]->failure;
  }
}

// A name c-ares does not find goes to the system's resolver; when no lookup
// thread can start for it, the request fails with both reasons, and the next
// one starts the thread and reaches the name.
TEST(HttpSystemLookup, ANameOnlyTheSystemKnowsFailsWithBothReasonsWhenNoThreadCanStart) {
  if (!is_rerun()) return testing::rerun_with_name_service();
  const testing::AbsentNameServer absent;
  LoopbackServer server(say_hello);
  ASSERT_EQ(get(make_client(), server.url("/")).body, "hello");  // the transfer thread runs; no name looked up

  const std::string url = "http://box.vornbar:" + std::to_string(server.port()) + "/";
  {
    ThreadStartFault fault(1);
    const std::string failure = get(make_client(), url).failure;
    fault.disarm();
    EXPECT_EQ(fault.starts(), 1u);
    const std::string start = "error sending request for url (" + url + "): Could not resolve host: box.vornbar (";
    const std::string end = fmt::format("; the system's resolver: {})", kRefused);
    EXPECT_TRUE(failure.starts_with(start) && failure.ends_with(end) && failure.size() > start.size() + end.size())
        << failure;
  }
  EXPECT_TRUE(threads_named("vorn-resolve").empty());
  EXPECT_EQ(get(make_client(), url).body, "hello");
  EXPECT_EQ(threads_named("vorn-resolve").size(), 1u);
}

// Serves "hello" to every request of a connection until the client closes it,
// and records which connection (1, 2, ... as accepted) each path came over.
class KeptAliveServer {
 public:
  KeptAliveServer()
      : server_([this](int fd, const std::string& first_head) {
          const int connection = ++connections_;
          for (std::string head = first_head; !head.empty(); head = next_head(fd)) {
            {
              std::lock_guard lock(mutex_);
              served_.emplace_back(connection, head.substr(0, head.find("\r\n")));
            }
            if (!LoopbackServer::send_all(fd, kHello)) return;
          }
        }) {}

  std::string url(std::string_view path) const { return server_.url(path); }
  std::vector<std::pair<int, std::string>> served() const {
    std::lock_guard lock(mutex_);
    return served_;
  }

 private:
  // The next request's head, or nothing once the client closed the connection.
  static std::string next_head(int fd) {
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) return {};
      head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
  }

  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> served_;
  LoopbackServer server_;  // last: its connections end before the rest goes
};

// The exit status of `child`, once it exits; a child still running after
// `limit` is killed, and has none.
std::optional<int> exit_status(pid_t child, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Everything left to read from `fd`.
std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// A child of a fork uses the clients its parent made: its transfers go over
// connections of its own (the parent's, kept alive in the client's pool, are
// the parent's sockets), on threads of its own, timeouts and all. The parent's
// client goes on over its own connection once the child is gone.
TEST(HttpFork, AChildSendsWithItsParentsClientOverConnectionsOfItsOwn) {
  if (!is_rerun()) return testing::rerun_in_own_process();
  KeptAliveServer server;
  LoopbackServer silent([](int fd, const std::string&) { LoopbackServer::peer_closes(fd, 60s); });
  const Client client = make_client();
  const Client impatient = make_client({.read_timeout = 200ms});
  ASSERT_EQ(get(client, server.url("/parent-1")).body, "hello");
  ASSERT_EQ(get(client, server.url("/parent-2")).body, "hello");

  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    const Outcome again = get(client, server.url("/child"));
    const Outcome stalled = get(impatient, silent.url("/"));
    const std::string said = again.body + again.failure + "\n" + stalled.failure;
    ::_exit(write_all(report[1], said) ? 0 : 1);
  }
  ::close(report[1]);
  const std::optional<int> status = exit_status(child, 30s);
  const std::string said = read_all(report[0]);
  ::close(report[0]);
  ASSERT_EQ(status, 0) << "the child did not exit by itself; it said: " << said;
  EXPECT_EQ(said, fmt::format("hello\nerror sending request for url ({}): operation timed out", silent.url("/")));

  EXPECT_EQ(get(client, server.url("/parent-3")).body, "hello");
  const std::vector<std::pair<int, std::string>> expected{
      {1, "GET /parent-1 HTTP/1.1"}, {1, "GET /parent-2 HTTP/1.1"}, {2, "GET /child HTTP/1.1"}, {1, "GET /parent-3 HTTP/1.1"}};
  EXPECT_EQ(server.served(), expected);
}

}  // namespace
}  // namespace vorn::http
