#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/http/client.hpp"
#include "platform/http/tests/loopback_server.hpp"
#include "platform/http/tests/requests.hpp"
#include "platform/testing/alloc_fault.hpp"

namespace vorn::http {
namespace {

using namespace std::chrono_literals;
using namespace testing::requests;
using testing::LoopbackServer;
using vorn::testing::AllocationFault;
using vorn::testing::FaultThreads;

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
    EXPECT_GT(points, 20u) << sticky;
    EXPECT_LT(points, 100'000u) << sticky;
    EXPECT_TRUE(wrong.empty()) << "sticky " << sticky << ":\n" << fmt::format("{}", fmt::join(wrong, "\n"));
  }
}

}  // namespace
}  // namespace vorn::http
