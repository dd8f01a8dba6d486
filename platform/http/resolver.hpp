#pragma once
// Name lookups for the transfer thread, without blocking it: each lookup asks
// the system's name servers (resolv.conf) and reads the hosts file through
// c-ares on non-blocking sockets that the transfer thread polls with its
// transfers. No thread is started for such a lookup, so one that is dropped
// (its transfer timed out or was abandoned) ends at once, sockets and all,
// and a server that never answers delays nothing else.
//
// A name that c-ares does not find is then asked of the system's resolver,
// which knows the names of every source nsswitch.conf lists
// (system_lookup.hpp); its answer comes back the same way, through a
// descriptor the transfer thread polls. A failure names the reason of each.
//
// A Resolver belongs to the one thread that uses it; nothing here is shared
// with other threads except the test seam below.

#include <curl/curl.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::http::detail {

// The addresses of a name in the text form libcurl takes ("[v6]" bracketed),
// or why there are none.
struct Resolved {
  std::vector<std::string> addresses;
  std::string failure;  // empty on success
  bool out_of_memory = false;  // the lookup failed for want of memory

  // The lookup failed for want of memory; made without any.
  static Resolved exhausted() noexcept { return Resolved{.out_of_memory = true}; }
};

class AnswerSignal;

class Resolver {
 public:
  class Lookup;
  using Done = std::function<void(Resolved)>;

  Resolver();
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Starts looking `host` up; `done` runs on this thread from process(),
  // unless the returned handle is dropped first, which ends the lookup.
  std::shared_ptr<Lookup> start(const std::string& host, Done done);

  // The sockets to wait on, appended to `fds`, and the longest wait in
  // milliseconds before process() must run, lowered into `wait_ms`.
  void add_waits(std::vector<curl_waitfd>& fds, long& wait_ms);
  // Handles what the waits on `fds` found, timeouts included, and runs the
  // `done` of every lookup that ended. Needs no memory of its own: what
  // runs out of it fails the lookup that needed it.
  void process(const std::vector<curl_waitfd>& fds);

 private:
  void ask_system(Lookup& lookup) noexcept;

  std::vector<std::weak_ptr<Lookup>> lookups_;
  std::shared_ptr<AnswerSignal> answers_;  // made with the first lookup that asks the system
};

// Adds the text form of an IPv4 or IPv6 address to `addresses`, unless it
// is there already; addresses of other families are passed over.
void add_address(std::vector<std::string>& addresses, const sockaddr* address);

// Whether `host` is a numeric IPv4 or IPv6 address (IPv6 with or without
// brackets), which needs no lookup.
bool is_address_literal(std::string_view host);

namespace testing {
// Replaces the system's name servers for lookups started from now on
// ("host:port,..." as c-ares reads it); nullopt restores them.
void set_name_servers(std::optional<std::string> servers);
}  // namespace testing

}  // namespace vorn::http::detail
