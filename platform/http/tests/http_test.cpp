/*
 * Tests of the HTTP client and of how proxy and trust settings are read. Each transfer test starts
 * a LoopbackServer whose handler writes the raw response, sends through a Client from make_client,
 * and checks the status, body or failure text the request helpers return. Some tests drive
 * coroutines with rt::block_on, with rt::start under a ManualClock, or with rt::spawn and a stop
 * source. Others run the pure functions bypasses_proxy, read_environment and proxy_for over tables
 * of cases. The proxy tests set and unset process variables around make_client, so what counts is
 * what they held when the client was built.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/http/client.hpp"
#include "platform/http/environment.hpp"
#include "platform/http/tests/loopback_server.hpp"
#include "platform/http/tests/requests.hpp"
#include "platform/testing/block_on.hpp"

namespace vorn::http {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using namespace testing::requests;

TEST(HttpClient, ReadsStatusHeadersAndBody) {
  LoopbackServer server(say_hello);
  Client client = make_client();
  auto response = rt::block_on([](Client client, std::string url) -> rt::Task<std::optional<Response>> {
    std::vector<Header> headers{{"Authorization", "Bearer k"}};
    Request request{Method::get, std::move(url), std::move(headers), {}};
    auto sent = co_await client.send(std::move(request));
    // A send that timed out and one that failed both become nullopt, so the ASSERT below fails
    // instead of dereferencing nothing.
    if (sent.timed_out() || !*sent) co_return std::nullopt;
    co_return std::move(**sent);
  }(client, server.url("/v1/models")));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status(), 200);
  // Header names are matched without regard to case, and a header the response lacks is nullopt,
  // not an empty string.
  EXPECT_EQ(response->header("x-MIXED-case"), "yes");
  EXPECT_EQ(response->header("absent"), std::nullopt);
  // A second request on the same client must succeed after the first.
  EXPECT_EQ(get(client, server.url("/again")).body, "hello");
  // last_head is the head the server read last; sent directly, its request line carries only the
  // path, unlike the proxy case at the end of this file.
  EXPECT_TRUE(server.last_head().starts_with("GET /again HTTP/1.1\r\n")) << server.last_head();
}

// Requests that cannot be made fail before any connection.
TEST(HttpClient, RefusesBadUrlsAndHeaderValuesBeforeConnecting) {
  LoopbackServer server(say_hello);
  Client client = make_client();
  const std::string port = std::to_string(server.port());
  const struct {
    std::string url;
    std::vector<Header> headers;
    std::string failure;
  } cases[] = {
      {"127.0.0.1:" + port + "/v1/models", {},
       "builder error for url (127.0.0.1:" + port + "/v1/models): relative URL without a base"},
      {"localhost:" + port, {}, "builder error for url (localhost:" + port + "): URL scheme is not http or https"},
      {"ftp://127.0.0.1:" + port + "/x", {}, "builder error for url (ftp://127.0.0.1:" + port + "/x): URL scheme is not http or https"},
      {"", {}, "builder error for url (): relative URL without a base"},
      {"http://127.0.0.1:" + port + "/a\nb", {},
       "builder error for url (http://127.0.0.1:" + port + "/a\nb): URL holds a control character"},
      {server.url("/x"), {{"Authorization", "Bearer k\r\nX-Injected: 1"}},
       "builder error for url (" + server.url("/x") + "): header `Authorization` holds a control character"},
      {server.url("/x"), {{"Authorization", std::string("Bearer \x7f", 8)}},
       "builder error for url (" + server.url("/x") + "): header `Authorization` holds a control character"},
  };
  // Every case fails with a builder error naming the URL as given, including the empty one.
  for (const auto& c : cases) EXPECT_EQ(get(client, c.url, c.headers).failure, c.failure) << c.url;
  // No case got as far as a connection, not even the two whose only fault is in a header value.
  EXPECT_EQ(server.accepted(), 0);
  // A tab in a header value is accepted, unlike CR, LF and DEL above.
  EXPECT_EQ(get(client, server.url("/x"), {{"Authorization", "Bearer k\twith tab"}}).body, "hello");
}

TEST(HttpClient, AConnectionFailureIsASendFailure) {
  int port;
  {
    // The server is gone at the end of this block, so nothing listens on its port any more.
    LoopbackServer closed([](int, const std::string&) {});
    port = closed.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const Outcome outcome = get(make_client(), url);
  // Only the prefix is fixed; the reason after it comes from the connection attempt.
  EXPECT_TRUE(outcome.failure.starts_with("error sending request for url (" + url + "): ")) << outcome.failure;
}

// The read timeout bounds the wait for the headers and each wait for more of
// the body, whatever the caller's own deadline; the total timeout and the
// caller's deadline bound the whole wait. All go by the runtime's clock.
TEST(HttpClient, TimeoutsAndDeadlinesEndStalledTransfers) {
  LoopbackServer server([](int fd, const std::string& head) {
    // Only /body gets headers and 3 of its 10 bytes, so /body stalls inside the body and /headers
    // stalls before any response.
    if (head.starts_with("GET /body")) LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel");
    // The connection is held open, so the transfer can end only by a timeout or deadline, never by
    // the server closing.
    LoopbackServer::peer_closes(fd, 60s);
  });
  const auto url = server.url("/headers");
  const struct {
    ClientOptions options;
    std::string path;
    bool deadline;
    std::string failure;
    std::chrono::milliseconds bound;
  } cases[] = {
      {{.read_timeout = 150ms}, "/headers", false, "error sending request for url (" + url + "): operation timed out",
       150ms},
      {{.read_timeout = 150ms}, "/body", false, "error reading a body from connection: operation timed out", 150ms},
      {{.total_timeout = 100ms}, "/headers", false, "error sending request for url (" + url + "): operation timed out",
       100ms},
      {{}, "/headers", true, "timed out", 100ms},
  };
  for (const auto& c : cases) {
    // The manual clock is made before the deadline is taken from rt::now(), so the deadline is on
    // the clock the test advances.
    rt::testing::ManualClock clock;
    auto outcome = rt::start(get_task(make_client(c.options), server.url(c.path), {},
                                      c.deadline ? std::optional(rt::now() + 100ms) : std::nullopt));
    // The clock is stepped 10 ms at a time until the outcome is ready, and the time advanced must
    // reach the bound: a 150 ms read timeout needs at least 15 steps.
    EXPECT_GE(rt::testing::advance_until_ready(clock, outcome, 10ms), c.bound) << c.path;
    EXPECT_EQ(outcome.get().failure, c.failure) << c.path;
  }
}

// A response dropped before its body ended closes its connection.
TEST(HttpClient, DroppingAResponseClosesItsConnection) {
  // Set by the handler to whether the client closed within 600 s.
  std::promise<bool> closed;
  LoopbackServer server([&](int fd, const std::string&) {
    LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    closed.set_value(LoopbackServer::peer_closes(fd, 600s));
  });
  Client client = make_client();
  // The response is dropped at the end of the coroutine with 96 of its 100 body bytes unread.
  rt::block_on([](Client client, std::string url) -> rt::Task<void> {
    Request request{Method::get, std::move(url), {}, {}};
    auto sent = co_await client.send(std::move(request));
    EXPECT_FALSE(sent.timed_out());
    EXPECT_TRUE(sent->has_value());
  }(client, server.url("/")));
  EXPECT_TRUE(closed.get_future().get());
}

TEST(HttpClient, BodiesPastTheLimitFailAsReadFailures) {
  LoopbackServer server([](int fd, const std::string&) {
    LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n0123456789012345678901234567890123456789");
  });
  // 40 body bytes against a 16-byte limit fail as a read failure, not a send failure.
  const Outcome outcome = get(make_client({.max_body_bytes = 16}), server.url("/"));
  EXPECT_EQ(outcome.failure, "error reading a body from connection: response body is larger than 16 bytes");

  // A redirect's body counts against the same limit.
  LoopbackServer redirect([](int fd, const std::string&) {
    LoopbackServer::send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 40\r\n\r\n"
                                 "0123456789012345678901234567890123456789");
  });
  // The 302 is never followed: its own body already passes the limit.
  const Outcome redirected = get(make_client({.max_body_bytes = 16}), redirect.url("/"));
  EXPECT_EQ(redirected.failure, "error reading a body from connection: response body is larger than 16 bytes");
}

// Redirects are followed; the headers seen are the final response's, and a
// bearer token does not follow a redirect to another host.
TEST(HttpClient, FollowsRedirectsWithoutCarryingCredentialsElsewhere) {
  LoopbackServer other(say_hello);
  // Reached as localhost on another port, so following the redirect leaves the first server's host
  // and port.
  const std::string target = "http://localhost:" + std::to_string(other.port()) + "/landed";
  LoopbackServer first([&](int fd, const std::string&) {
    LoopbackServer::send_all(fd, "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
  });
  const Outcome outcome = get(make_client(), first.url("/start"), {{"Authorization", "Bearer secret"}});
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.body, "hello");
  const std::string landed = other.last_head();
  EXPECT_TRUE(landed.starts_with("GET /landed HTTP/1.1")) << landed;
  // The bearer token must not appear anywhere in the head the second server read.
  EXPECT_EQ(landed.find("secret"), std::string::npos) << landed;
}

// A reader slower than the server holds little of the body at a time: the
// transfer waits for it instead of buffering what the server sends.
TEST(HttpClient, ASlowReaderHoldsLittleOfAFastBody) {
  // 24 MiB sent in 64 KiB blocks; send_all returning false ends the handler early.
  const std::size_t size = std::size_t{24} << 20;
  LoopbackServer server([&](int fd, const std::string&) {
    LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    const std::string block(1 << 16, 'b');
    for (std::size_t sent = 0; sent < size; sent += block.size()) {
      if (!LoopbackServer::send_all(fd, block)) return;
    }
  });
  const auto [total, largest] = rt::block_on([](Client client, std::string url) -> rt::Task<std::pair<std::size_t, std::size_t>> {
    Request request{Method::get, std::move(url), {}, {}};
    auto sent = co_await client.send(std::move(request));
    Response response = std::move(**sent);
    std::size_t total = 0, largest = 0;
    // Every eighth read first sleeps 20 ms, so the server keeps sending while the reader waits.
    for (int wait = 0;; ++wait) {
      // The reader pauses now and then; the server does not.
      if (wait % 8 == 0) co_await rt::sleep_for(20ms);
      auto got = co_await response.next();
      if (got.timed_out() || !*got) break;
      total += (*got)->bytes.size();
      largest = std::max(largest, (*got)->bytes.size());
      if ((*got)->end) break;
    }
    co_return std::pair(total, largest);
  }(make_client(), server.url("/")));
  EXPECT_EQ(total, size);
  // No single chunk exceeds 2 MiB, which a transfer that read ahead of its reader would soon pass
  // with a 24 MiB body.
  EXPECT_LE(largest, std::size_t{1} << 21);
}

TEST(HttpEnvironment, NoProxyNamesHostsDomainsAndNetworks) {
  const struct {
    std::string_view no_proxy, host;
    bool bypass;
  } cases[] = {
      {"", "h", false},
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "API.Example.COM", true},
      {".example.com", "api.example.com", true},
      {"example.com", "badexample.com", false},
      {"a, b ,example.com", "x.example.com.", true},
      {"localhost,127.0.0.1", "127.0.0.1", true},
      {"10.0.0.0/8", "10.2.3.4", true},
      {"10.0.0.0/8", "11.2.3.4", false},
      {"fd00::/8", "[fd12::1]", true},
      {"::1", "[::1]", true},
      {"127.0.0.1", "localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bypasses_proxy(c.no_proxy, c.host), c.bypass) << c.no_proxy << " " << c.host;
}

// A lookup that never ends holds up nothing but its own request: requests to
// addresses go on meanwhile, and dropping the stuck one frees the thread that
// runs every transfer at once (a resolver that joins its lookup's thread on
// removal would hold every transfer for as long as the lookup takes).
TEST(HttpClient, AStuckNameLookupDelaysNoOtherTransfer) {
  // While `silent` lives, lookups of the .invalid names below do not end by themselves.
  testing::SilentNameServer silent;
  LoopbackServer server(say_hello);
  Client client = make_client();
  // Without a deadline of its own, the stuck request waits for its lookup
  // until the test stops it.
  std::promise<rt::End> stuck_ended;
  auto stop = std::make_shared<rt::StopSource>();
  // Spawned, not awaited, so it stays pending while the requests below run on the same client.
  rt::spawn(
      [](Client client) -> rt::Task<void> {
        Request request{Method::get, "http://model-server.invalid:8000/", {}, {}};
        co_await client.send(std::move(request));
      }(client),
      [&](rt::End end) { stuck_ended.set_value(end); }, stop);
  auto ended = stuck_ended.get_future();
  // Requests to the loopback address succeed while the stuck one is still pending, as the next
  // check shows.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(client, server.url("/")).body, "hello");
  EXPECT_EQ(ended.wait_for(0s), std::future_status::timeout);
  // A request whose lookup times out is removed; the others do not wait for it.
  EXPECT_EQ(get(make_client({.total_timeout = 50ms}), "http://other.invalid:8000/").failure,
            "error sending request for url (http://other.invalid:8000/): operation timed out");
  EXPECT_EQ(get(client, server.url("/")).body, "hello");
  EXPECT_EQ(ended.wait_for(0s), std::future_status::timeout);
  // Dropping the stuck request ends its lookup; the next request is not held up.
  stop->request_stop();
  EXPECT_EQ(ended.get().kind, rt::End::Kind::stopped);
  // Made after the stuck lookup was abandoned; it must not be held up by it.
  EXPECT_EQ(get(client, server.url("/")).body, "hello");
}

// Lower case wins over upper case unless it is empty, ALL_PROXY fills the http proxy, HTTPS_PROXY
// fills the https one, and an empty SSL_CERT_DIR counts as unset.
TEST(HttpEnvironment, ProxiesAndTrustRootsFromTheVariables) {
  const struct {
    std::map<std::string, std::string> variables;
    std::string http, https, no_proxy;
    std::optional<std::string> ca_file, ca_dir;
  } cases[] = {
      {{}, "", "", "", std::nullopt, std::nullopt},
      {{{"HTTP_PROXY", "http://upper:1"}}, "http://upper:1", "", "", std::nullopt, std::nullopt},
      {{{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:1"}}, "http://lower:1", "", "", std::nullopt, std::nullopt},
      {{{"http_proxy", ""}, {"HTTP_PROXY", "http://upper:1"}}, "http://upper:1", "", "", std::nullopt, std::nullopt},
      {{{"ALL_PROXY", "socks5://all:1"}, {"HTTPS_PROXY", "http://secure:1"}}, "socks5://all:1", "http://secure:1", "",
       std::nullopt, std::nullopt},
      {{{"NO_PROXY", "a,b"}, {"no_proxy", "c"}}, "", "", "c", std::nullopt, std::nullopt},
      {{{"SSL_CERT_FILE", "/ca.pem"}, {"SSL_CERT_DIR", ""}}, "", "", "", "/ca.pem", std::nullopt},
      {{{"SSL_CERT_DIR", "/certs"}}, "", "", "", std::nullopt, "/certs"},
  };
  for (const auto& c : cases) {
    const EnvironmentSettings settings = read_environment([&](const char* name) -> std::optional<std::string> {
      auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    });
    EXPECT_EQ(settings.http_proxy, c.http);
    EXPECT_EQ(settings.https_proxy, c.https);
    // proxy_for with "https" gives the https proxy in every case, including none.
    EXPECT_EQ(proxy_for(settings, "https"), c.https);
    EXPECT_EQ(settings.no_proxy, c.no_proxy);
    EXPECT_EQ(settings.ca_file, c.ca_file);
    EXPECT_EQ(settings.ca_dir, c.ca_dir);
  }
}

// The upper-case variable reaches requests too, which libcurl alone would ignore.
TEST(HttpEnvironment, RequestsGoThroughTheProxyTheClientWasBuiltWith) {
  LoopbackServer proxy(say_hello);
  ::setenv("HTTP_PROXY", proxy.url("").c_str(), 1);
  ::unsetenv("http_proxy");
  // The variable is removed again before the request, so the proxy can come only from what the
  // client read when it was built.
  Client through_proxy = make_client();
  ::unsetenv("HTTP_PROXY");
  EXPECT_EQ(get(through_proxy, "http://model-server.invalid:8000/v1/models").body, "hello");
  // Through a proxy the request line carries the whole URL, and the name is never looked up by the
  // client.
  EXPECT_TRUE(proxy.last_head().starts_with("GET http://model-server.invalid:8000/v1/models HTTP/1.1"))
      << proxy.last_head();
  // A host that no_proxy names is reached directly.
  LoopbackServer direct(say_hello);
  ::setenv("HTTP_PROXY", proxy.url("").c_str(), 1);
  ::setenv("NO_PROXY", "localhost, 127.0.0.0/8", 1);
  Client bypassing = make_client();
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("NO_PROXY");
  EXPECT_EQ(get(bypassing, direct.url("/direct")).body, "hello");
  EXPECT_TRUE(direct.last_head().starts_with("GET /direct HTTP/1.1")) << direct.last_head();
  // The proxy accepted only the first client's connection, so the second client reached `direct`
  // without it.
  EXPECT_EQ(proxy.accepted(), 1);
}

}  // namespace
}  // namespace vorn::http
