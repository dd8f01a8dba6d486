#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/http/name_cache.hpp"
#include "platform/http/system_lookup.hpp"
#include "platform/http/tests/loopback_server.hpp"
#include "platform/http/tests/requests.hpp"
#include "platform/http/tests/rerun.hpp"
#include "platform/testing/threads.hpp"

namespace vorn::http::detail {
namespace {

using namespace std::chrono_literals;
using namespace http::testing::requests;
using http::testing::LoopbackServer;

// A name is used for its lifetime; past it, it is gone from the cache as soon
// as another name is kept, so a client that reaches many hosts holds only the
// recent ones.
TEST(HttpNameCache, KeepsNamesForTheirLifetimeThenDropsThem) {
  NameCache cache;
  const rt::Instant start = rt::Clock::now();
  cache.insert("a.example", {"192.0.2.1"}, start);
  cache.insert("b.example", {"192.0.2.2", "[2001:db8::2]"}, start + 30s);
  const struct {
    const char* host;
    rt::Clock::duration at;
    bool known;
  } finds[] = {
      {"a.example", 0s, true},  {"a.example", 59s, true}, {"a.example", 60s, false},
      {"b.example", 89s, true}, {"b.example", 90s, false}, {"c.example", 0s, false},
  };
  for (const auto& f : finds) EXPECT_EQ(cache.find(f.host, start + f.at) != nullptr, f.known) << f.host << " " << f.at.count();
  ASSERT_NE(cache.find("b.example", start + 30s), nullptr);
  EXPECT_EQ(cache.find("b.example", start + 30s)->size(), 2u);

  cache.insert("c.example", {"192.0.2.3"}, start + 61s);  // a.example has expired, b.example has not
  EXPECT_EQ(cache.size(), 2u);
  cache.insert("d.example", {"192.0.2.4"}, start + 200s);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.find("d.example", start + 200s), nullptr);
  // Kept again, a name starts a new lifetime.
  cache.insert("d.example", {"192.0.2.5"}, start + 250s);
  EXPECT_EQ(cache.find("d.example", start + 300s)->front(), "192.0.2.5");
}

// A name that c-ares does not find is asked of the system's resolver, which
// knows every source nsswitch.conf lists; a name neither finds fails with the
// reasons of both. A stalled system lookup ends with its transfer's timeout
// and holds up no other transfer, stalled lookups hold no more than a few
// threads, and answers that come after their transfer ended are dropped.
TEST(HttpSystemNames, NamesOnlyTheSystemKnowsAreReachedWithinEachDeadline) {
  if (!http::testing::is_rerun()) return http::testing::rerun_with_name_service();

  const http::testing::AbsentNameServer absent;
  LoopbackServer server(say_hello);
  const std::string port = std::to_string(server.port());
  Client client = make_client();
  EXPECT_EQ(get(client, "http://box.vornbar:" + port + "/").body, "hello");

  addrinfo* unused = nullptr;
  const int system_says = ::getaddrinfo("absent.invalid", nullptr, nullptr, &unused);
  ASSERT_NE(system_says, 0);
  const std::string url = "http://absent.invalid:" + port + "/";
  const std::string failure = get(client, url).failure;
  const std::string start = "error sending request for url (" + url + "): Could not resolve host: absent.invalid (";
  const std::string end = std::string("; the system's resolver: ") + ::gai_strerror(system_says) + ")";
  EXPECT_TRUE(failure.starts_with(start) && failure.ends_with(end) && failure.size() > start.size() + end.size())
      << failure;

  // More stalled lookups than there are lookup threads; meanwhile a transfer
  // to an address goes on.
  constexpr std::size_t kStalled = kSystemLookupThreads + 2;
  std::vector<std::future<Outcome>> stalled;
  for (std::size_t i = 0; i < kStalled; ++i) {
    stalled.push_back(rt::start(get_task(make_client({.total_timeout = 2s}), "http://stall.vornbar:" + port + "/")));
  }
  ASSERT_TRUE(http::testing::lookups_stall(kSystemLookupThreads));
  EXPECT_EQ(get(client, server.url("/")).body, "hello");
  for (auto& outcome : stalled) {
    EXPECT_EQ(outcome.get().failure, "error sending request for url (http://stall.vornbar:" + port + "/): operation timed out");
  }
  EXPECT_LE(vorn::testing::threads_named("vorn-resolve").size(), kSystemLookupThreads);

  // Released, the stalled lookups end and their answers are thrown away; the
  // threads serve new lookups again.
  http::testing::release_stalled_lookups();
  EXPECT_EQ(get(make_client(), "http://box.vornbar:" + port + "/").body, "hello");
  EXPECT_EQ(get(make_client(), "http://stall.vornbar:" + port + "/").body, "hello");
}

}  // namespace
}  // namespace vorn::http::detail
