/*
 * These tests cover the local inference backend: building endpoint URLs and backend records,
 * listing models over HTTP, and choosing an Ollama endpoint. A LoopbackServer runs a handler that
 * writes raw HTTP bytes to each accepted socket, so every reply, including broken or endless ones,
 * is scripted byte for byte. A ManualClock is moved forward by the rt::testing helpers, so request
 * and probe deadlines pass without real waiting. ScopedVariable sets OLLAMA_HOST for one test's
 * lifetime, and diag::Capture collects the diagnostic events raised meanwhile so their order and
 * fields can be checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/diag/diag.hpp"
#include "platform/http/tests/loopback_server.hpp"
#include "platform/testing/block_on.hpp"
#include "vorn-inference/src/discovery.hpp"
#include "vorn-inference/src/list_models.hpp"
#include "vorn-inference/src/local_backend.hpp"

namespace vorn::inference {
namespace {

using namespace std::chrono_literals;
using http::testing::LoopbackServer;

TEST(LocalBackend, UrlsDropEveryTrailingSlashOfTheEndpoint) {
  const struct {
    std::string endpoint, url;
  } cases[] = {
      {"http://h:1", "http://h:1/v1/models"},
      {"http://h:1/", "http://h:1/v1/models"},
      {"http://h:1///", "http://h:1/v1/models"},
      {"http://h:1/v1", "http://h:1/v1/v1/models"},
      {"h:1", "h:1/v1/models"},
      {"", "/v1/models"},
      {"///", "/v1/models"},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_url(c.endpoint, "/v1/models"), c.url) << c.endpoint;
}

// The record keeps the endpoint exactly as given, trailing slash included, since slashes are
// dropped only when URLs are built. An empty key becomes nullopt, but a key of spaces around a
// letter is kept untrimmed. Without a timeout argument, request_timeout is kRequestTimeout.
TEST(LocalBackend, RecordsKeepTheirTextsAndDropAnEmptyKey) {
  const BackendRecord plain = new_local_backend("http://h:1/", "m", std::string());
  EXPECT_EQ(plain->endpoint, "http://h:1/");
  EXPECT_EQ(plain->api_key, std::nullopt);
  EXPECT_EQ(plain->request_timeout, kRequestTimeout);
  EXPECT_EQ(new_local_backend("e", "m", " k ")->api_key, " k ");
}

// A body that trickles in keeps the client's read timeout from firing, but
// the listing as a whole must end within the request timeout.
TEST(ListModels, ATricklingBodyEndsAtTheRequestDeadline) {
  // client_gone ends the handler's trickle loop once the test has its result, so the server thread
  // can return instead of writing forever.
  std::atomic<bool> client_gone{false};
  LoopbackServer server([&](int fd, const std::string&) {
    // The headers promise 100000 bytes, but one space every 2 ms never completes the body. Only
    // the 300 ms request deadline can end the listing.
    if (!LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    while (!client_gone && LoopbackServer::send_all(fd, " ")) std::this_thread::sleep_for(2ms);
  });
  rt::testing::ManualClock clock;
  const BackendRecord backend = new_local_backend(server.url(""), "m", std::nullopt, 300ms);
  auto listed = rt::start(vllm_list_models_request(backend));
  // 50 ms between two pieces, far within the read timeout.
  const auto moved = rt::testing::advance_per_wait(clock, listed, 50ms);
  client_gone = true;
  // The clock moved by 50 ms per wait; landing between 300 and 400 ms shows the overall deadline,
  // not a read timeout, ended the request.
  EXPECT_GE(moved, 300ms);
  EXPECT_LE(moved, 400ms);
  const auto outcome = listed.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "local inference request failed: deadline elapsed");
}

// The body of a refusal is shown whole, decoded lossily; one that breaks off
// is shown as nothing.
TEST(ListModels, ARefusalShowsItsBody) {
  // In the first reply, Content-Length 13 covers "  bad key\n  " plus the 0xFF byte. The leading
  // spaces and newline stay, and 0xFF becomes the UTF-8 replacement character. The second reply
  // promises 99 bytes but sends 9 and closes, so its text after ": " is empty.
  const struct {
    std::string reply, failure;
  } cases[] = {
      {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 13\r\n\r\n  bad key\n  \xff",
       "vLLM list_models returned 401 Unauthorized:   bad key\n  \xEF\xBF\xBD"},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 99\r\n\r\ncut short",
       "vLLM list_models returned 503 Service Unavailable: "},
  };
  for (const auto& c : cases) {
    // The handler captures c by reference. It stays valid because the server is destroyed at the
    // end of each loop pass.
    LoopbackServer server([&](int fd, const std::string&) { LoopbackServer::send_all(fd, c.reply); });
    auto listed = rt::block_on(vllm_list_models_request(new_local_backend(server.url(""), "m")));
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), c.failure);
  }
}

// The constructor sets the variable, or unsets it when value is null. The destructor always unsets
// it and never restores an earlier value. Only the name pointer is stored, so the caller's string
// must outlive this object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST(Discovery, EachChoiceIsReportedWithItsEndpoint) {
  LoopbackServer server([](int fd, const std::string&) {
    LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  });
  // The server answers every request with 200 and "{}". OLLAMA_HOST is its URL with "//" appended,
  // and the test expects that text back unchanged, trailing slashes included.
  const std::string override = server.url("//");
  ScopedVariable host("OLLAMA_HOST", override.c_str());
  diag::Capture capture;
  auto trusted = rt::block_on(ollama_discover_task("m"));
  auto probed = rt::block_on(ollama_discover_strict_task("m"));
  ASSERT_TRUE(trusted.has_value());
  ASSERT_TRUE(probed.has_value());
  EXPECT_EQ((*probed)->endpoint, override);
  // Each task returns its own record, so the pointers differ even though both chose the same
  // endpoint.
  EXPECT_NE(trusted->get(), probed->get());
  const auto events = capture.events();
  // Exactly one info event per task is expected, in call order: the verbatim OLLAMA_HOST choice
  // first, then the strict probe. Each carries a single "endpoint" field holding the override
  // text.
  ASSERT_EQ(events.size(), 2u);
  const std::string messages[] = {"Ollama endpoint chosen via OLLAMA_HOST (verbatim, not probed)",
                                  "Ollama endpoint chosen (strict)"};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i].target, "vorn_inference::local");
    EXPECT_EQ(events[i].level, diag::Level::info);
    EXPECT_EQ(events[i].message, messages[i]);
    ASSERT_EQ(events[i].fields.size(), 1u);
    EXPECT_EQ(events[i].fields[0].name, "endpoint");
    EXPECT_EQ(events[i].fields[0].value, override);
  }
}

// With a name server that never answers, each name's probe still ends at the
// probe's 500 ms, its lookup included: four names, then the loopback address.
TEST(Discovery, AFailedDiscoveryReportsNothing) {
  // SilentNameServer makes lookups hang, so each candidate costs its full probe timeout. At least
  // four 500 ms probes must pass before the task is ready.
  http::testing::SilentNameServer silent;
  ScopedVariable host("OLLAMA_HOST", "no scheme at all");
  diag::Capture capture;
  rt::testing::ManualClock clock;
  auto pending = rt::start(ollama_discover_strict_task("m"));
  EXPECT_GE(rt::testing::advance_until_ready(clock, pending, 10ms), 4 * 500ms);
  auto found = pending.get();
  // A machine that really runs a reachable built-in candidate makes the failure path untestable,
  // so the test is skipped there.
  if (found) GTEST_SKIP() << "a built-in candidate answered";
  EXPECT_EQ(found.error(), "discover_strict: no reachable Ollama endpoint (tried 6 candidates)");
  // A failed discovery leaves only its error text and raises no diagnostic event.
  EXPECT_TRUE(capture.events().empty());
}

}  // namespace
}  // namespace vorn::inference
