#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/name_cache.hpp"
#include "platform/http/system_lookup.hpp"
#include "platform/http/tests/loopback_server.hpp"
#include "platform/http/tests/requests.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/threads.hpp"

namespace vorn::http::detail {
namespace {

using namespace std::chrono_literals;
using namespace http::testing::requests;
using http::testing::LoopbackServer;

constexpr const char* kInsideVariable = "VORN_TEST_INSIDE_NAMESPACE";

// Runs the current test again in a process of its own, inside a user and
// mount namespace whose /etc/nsswitch.conf reads "hosts: files vornbar", with
// the test's name service module (nss_vornbar.cpp) on the library path: names
// under ".vornbar" are then known to the system's resolver alone. Skips where
// such a namespace cannot be made.
// VORN_NSS_RELEASE names a file in a scratch folder, which the test creates
// to release the stalled lookups.
void run_inside_name_service_namespace() {
  if (std::system("unshare -rm mount --bind /etc/nsswitch.conf /etc/nsswitch.conf >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no user and mount namespaces here";
  }
  const vorn::testing::ScratchDir scratch;
  const std::string conf = scratch.write("nsswitch.conf", "hosts: files vornbar\n");
  const std::string release_file = scratch.path("release");
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  const std::string command = fmt::format(
      "unshare -rm env {}=1 VORN_NSS_RELEASE='{}' LD_LIBRARY_PATH='{}' "
      "sh -c 'mount --bind \"$0\" /etc/nsswitch.conf && exec \"$1\" --gtest_filter=\"$2\"' '{}' '{}' '{}'",
      kInsideVariable, release_file, VORN_NSS_MODULE_DIR, conf, self, filter);
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

bool inside_name_service_namespace() { return std::getenv(kInsideVariable) != nullptr; }

// While it lives, c-ares asks a name server that is not there (a closed UDP
// port on 127.0.0.1) and gives up at once, whatever the machine's own are.
class AbsentNameServer {
 public:
  AbsentNameServer() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot bind a UDP socket on 127.0.0.1");
    }
    ::close(fd);
    testing::set_name_servers("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  }
  ~AbsentNameServer() { testing::set_name_servers(std::nullopt); }
  AbsentNameServer(const AbsentNameServer&) = delete;
  AbsentNameServer& operator=(const AbsentNameServer&) = delete;
};

// Whether `count` lookups of "stall.vornbar" came to wait in the name
// service module (it counts them in a file); gives up after a while.
bool lookups_stall(std::size_t count) {
  const std::string marks = std::string(std::getenv("VORN_NSS_RELEASE")) + ".stalled";
  for (int tries = 0; tries < 3000; ++tries) {
    std::error_code unknown;
    if (std::filesystem::file_size(marks, unknown) >= count && !unknown) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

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
  if (!inside_name_service_namespace()) return run_inside_name_service_namespace();

  const AbsentNameServer absent;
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
  ASSERT_TRUE(lookups_stall(kSystemLookupThreads));
  EXPECT_EQ(get(client, server.url("/")).body, "hello");
  for (auto& outcome : stalled) {
    EXPECT_EQ(outcome.get().failure, "error sending request for url (http://stall.vornbar:" + port + "/): operation timed out");
  }
  EXPECT_LE(vorn::testing::threads_named("vorn-resolve").size(), kSystemLookupThreads);

  // Released, the stalled lookups end and their answers are thrown away; the
  // threads serve new lookups again.
  std::ofstream(std::getenv("VORN_NSS_RELEASE")) << "go";
  EXPECT_EQ(get(make_client(), "http://box.vornbar:" + port + "/").body, "hello");
  EXPECT_EQ(get(make_client(), "http://stall.vornbar:" + port + "/").body, "hello");
}

}  // namespace
}  // namespace vorn::http::detail
