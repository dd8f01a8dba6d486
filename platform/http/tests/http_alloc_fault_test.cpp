#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/client.hpp"
#include "platform/http/counted_memory.hpp"
#include "platform/http/tests/loopback_server.hpp"
#include "platform/http/tests/requests.hpp"
#include "platform/testing/alloc_fault.hpp"
#include "platform/testing/alloc_sweep.hpp"

namespace vorn::http {
namespace {

using namespace std::chrono_literals;
using namespace testing::requests;
using testing::LoopbackServer;
using vorn::testing::AllocationFault;
using vorn::testing::FaultThreads;

// libcurl and c-ares allocate through the counted functions, and a transfer
// that failed tells running out of memory from other failures by their count:
// each must fail when its request fails, and count it. libcurl's string
// copies included, in the sanitizer build too, whose runtime would serve the
// C library's strdup itself, where no fault reaches it.
TEST(HttpClientMemory, EachCountedFunctionFailsAndCountsTheRequestThatFails) {
  void* const held = detail::counted::malloc(8);  // what realloc grows
  const struct {
    const char* function;
    void* (*allocate)(void* held);
  } cases[] = {
      {"malloc", [](void*) { return detail::counted::malloc(32); }},
      {"calloc", [](void*) { return detail::counted::calloc(4, 8); }},
      {"realloc", [](void* held) { return detail::counted::realloc(held, 4096); }},
      {"strdup", [](void*) -> void* { return detail::counted::strdup("a copy"); }},
  };
  for (const auto& c : cases) {
    const std::uint64_t before = detail::counted::failures();
    AllocationFault fault(1);
    void* const block = c.allocate(held);
    fault.disarm();
    EXPECT_TRUE(fault.fired()) << c.function << " made no request the seam could fail";
    EXPECT_EQ(block, nullptr) << c.function;
    EXPECT_EQ(detail::counted::failures(), before + 1) << c.function;
    detail::counted::free(block);
  }
  detail::counted::free(held);  // a failed realloc leaves the block as it was

  const std::uint64_t before = detail::counted::failures();
  char* const copy = detail::counted::strdup("a copy");
  EXPECT_STREQ(copy, "a copy");
  EXPECT_EQ(detail::counted::failures(), before);
  detail::counted::free(copy);
}

// Memory running out on the transfer thread, at each of its requests in turn
// over a whole transfer (a redirect, a name looked up, headers and a body),
// fails that one transfer with the client's ordinary failure, or nothing when
// the request that failed could be done without; the process goes on and the
// next transfer succeeds. Sticky: memory stays gone until the fault is
// disarmed, so reporting the failure must need none.
TEST(HttpClientMemory, RunningOutOnTheTransferThreadFailsOnlyTheTransferItStruck) {
  LoopbackServer landing(say_hello);
  const std::string landed = "http://localhost:" + std::to_string(landing.port()) + "/landed";
  LoopbackServer first([&](int fd, const std::string&) {
    LoopbackServer::send_all(fd, "HTTP/1.1 302 Found\r\nLocation: " + landed + "\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string url = first.url("/start");
  ASSERT_EQ(get(make_client(), url).body, "hello");  // the transfer thread runs

  for (const bool sticky : {false, true}) {
    std::vector<std::string> wrong;
    std::size_t nth = 0;
    const std::size_t points = vorn::testing::sweep_allocation_failures(
        [&](AllocationFault& fault) {
          ++nth;
          // A client of its own each time, so that every attempt connects and looks its names up.
          const Outcome outcome = get(make_client({.total_timeout = 10s}), url);
          fault.disarm();
          const bool succeeded = outcome.failure.empty() && outcome.body == "hello";
          const bool ordinary = outcome.failure == "error sending request for url (" + url + "): memory exhausted" ||
                                outcome.failure == "error reading a body from connection: memory exhausted";
          const Outcome next = get(make_client(), url);
          if ((!succeeded && !ordinary) || next.body != "hello") {
            wrong.push_back(fmt::format("request {} failing: '{}' '{}', then '{}'", nth, outcome.body,
                                        outcome.failure, next.failure));
          }
        },
        {.threads = FaultThreads::named, .sticky = sticky, .thread_name = "vorn-http"});
    vorn::testing::report_sweep("a transfer on the transfer thread", points, sticky);
    EXPECT_GT(points, 20u) << sticky;
    EXPECT_LT(points, 100'000u) << sticky;
    EXPECT_TRUE(wrong.empty()) << "sticky " << sticky << ":\n" << fmt::format("{}", fmt::join(wrong, "\n"));
  }
}

// Dropping what holds a transfer (its response, its client) must stop it
// whatever memory is left: the drops run in destructors, on the task's thread
// and on the transfer thread (the last reference to a transfer may go there,
// and with it its client's pool), and none may throw. Memory is gone on the
// thread named, from before the drops until well after them; every transfer
// is then stopped, its connection closed, and a new transfer succeeds.
TEST(HttpClientMemory, TransfersDroppedWhileMemoryIsGoneAreStopped) {
  std::atomic<int> closed{0};
  LoopbackServer stalling([&](int fd, const std::string&) {
    LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    if (LoopbackServer::peer_closes(fd, 10s)) ++closed;
  });
  LoopbackServer hello(say_hello);
  ASSERT_EQ(get(make_client(), hello.url("/")).body, "hello");  // the transfer thread runs

  constexpr int kTransfers = 16;
  // A drop needs memory only where the queue of commands must grow. On the
  // task's thread it must, the first time: that pass comes first (once the
  // transfer thread's queue has grown, the task's drops would find room),
  // and it must run out there. On the transfer thread it must only when the
  // drops come faster than the thread takes them, which the timing decides:
  // that pass holds the thread to going on, whether or not it ran out.
  for (const FaultThreads threads : {FaultThreads::this_thread, FaultThreads::named}) {
    const char* const where = threads == FaultThreads::named ? "transfer thread" : "task thread";
    closed = 0;
    std::vector<Client> clients;
    std::vector<Response> responses;
    for (int i = 0; i < kTransfers; ++i) {
      clients.push_back(make_client());
      auto sent = rt::block_on(
          [](Client client, std::string url) -> rt::Task<std::optional<Response>> {
            Request request{Method::get, std::move(url), {}, {}};  // named: GCC 12 mishandles a temporary in co_await
            auto sent = co_await client.send(std::move(request));
            if (sent.timed_out() || !*sent) co_return std::nullopt;
            co_return std::move(**sent);
          }(clients.back(), stalling.url("/")));
      ASSERT_TRUE(sent.has_value());
      responses.push_back(std::move(*sent));
    }
    clients.clear();  // each response now holds the last reference to its client
    {
      AllocationFault fault(1, {.threads = threads, .sticky = true, .thread_name = "vorn-http"});
      responses.clear();
      std::this_thread::sleep_for(200ms);  // the transfer thread takes the drops while memory is gone
      fault.disarm();
      if (threads == FaultThreads::this_thread) {
        EXPECT_TRUE(fault.fired()) << "the drops never ran out of memory on the " << where;
      }
    }
    for (int waited = 0; closed.load() < kTransfers && waited < 500; ++waited) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(closed.load(), kTransfers) << where;
    EXPECT_EQ(get(make_client(), hello.url("/")).body, "hello") << where;
  }
}

}  // namespace
}  // namespace vorn::http
