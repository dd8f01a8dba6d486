#include "platform/http/resolver.hpp"

#include <arpa/inet.h>
#include <ares.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/http/counted_memory.hpp"
#include "platform/http/system_lookup.hpp"

namespace vorn::http::detail {
namespace {

std::mutex seam_mutex;
std::optional<std::string> name_servers_override;

std::optional<std::string> name_servers() {
  std::lock_guard lock(seam_mutex);
  return name_servers_override;
}

void initialise_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (ares_library_init_mem(ARES_LIB_INIT_ALL, &counted::malloc, &counted::free, &counted::realloc) != ARES_SUCCESS) {
      throw std::runtime_error("could not set up c-ares");
    }
  });
}

}  // namespace

void add_address(std::vector<std::string>& addresses, const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  std::string added;
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
    added = text;
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof(text));
    added = std::string("[") + text + "]";
  } else {
    return;
  }
  if (std::ranges::find(addresses, added) == addresses.end()) addresses.push_back(std::move(added));
}

class Resolver::Lookup {
 public:
  Lookup(std::string host, Done done) : host(std::move(host)), done(std::move(done)) {}
  ~Lookup() {
    cancelled = true;
    if (channel != nullptr) ares_destroy(channel);  // its callback sees ARES_EDESTRUCTION
    if (system) system->drop();
  }

  // Makes a c-ares call for this lookup, noting whether c-ares ran out of
  // memory in it: some of its failures for want of memory read otherwise.
  template <class Call>
  void call(Call&& ares_call) {
    failures_before = counted::failures();
    ares_call();
    ran_out = ran_out || counted::failures() != failures_before;
  }

  // c-ares calls it, from its C frames (which nothing may unwind through),
  // inside a call().
  static void answered(void* arg, int status, int /*timeouts*/, ares_addrinfo* info) noexcept {
    auto& lookup = *static_cast<Lookup*>(arg);
    const std::unique_ptr<ares_addrinfo, decltype(&ares_freeaddrinfo)> owned(info, &ares_freeaddrinfo);
    if (status == ARES_EDESTRUCTION || lookup.cancelled) return;
    if (status == ARES_ENOMEM) {
      lookup.result = Resolved::exhausted();
      return;
    }
    Resolved resolved;
    const bool exhausted = ran_out_of_memory([&] {
      if (status != ARES_SUCCESS || info == nullptr) return;
      for (const ares_addrinfo_node* node = info->nodes; node != nullptr; node = node->ai_next) {
        add_address(resolved.addresses, node->ai_addr);
      }
    });
    if (exhausted) {
      lookup.result = Resolved::exhausted();
      return;
    }
    if (!resolved.addresses.empty()) {
      lookup.result = std::move(resolved);
      return;
    }
    if (lookup.ran_out || counted::failures() != lookup.failures_before) {
      lookup.result = Resolved::exhausted();  // whatever c-ares called it
      return;
    }
    // The system's resolver is asked next.
    lookup.unfound = status == ARES_SUCCESS ? "no address" : ares_strerror(status);
  }

  // Ends the lookup with the system's answer: its addresses, or, when it
  // has none either, both reasons.
  void conclude_with(Resolved answer) noexcept {
    if (answer.out_of_memory || !answer.addresses.empty()) {
      result = std::move(answer);
      return;
    }
    fail(answer.failure);
  }

  void fail(std::string_view system_reason) noexcept {
    Resolved failed;
    const bool exhausted = ran_out_of_memory(
        [&] { failed.failure = fmt::format("{}; the system's resolver: {}", unfound, system_reason); });
    result = exhausted ? Resolved::exhausted() : std::move(failed);
  }

  const std::string host;
  ares_channel channel = nullptr;
  Done done;
  std::optional<Resolved> result;
  // Why c-ares did not find the name, once it gave up; the system's resolver
  // is asked then.
  const char* unfound = nullptr;
  std::shared_ptr<SystemLookup> system;
  bool cancelled = false;
  bool delivered = false;
  std::uint64_t failures_before = 0;  // of counted allocations, when the latest call began
  bool ran_out = false;  // c-ares ran out of memory in an earlier call
};

Resolver::Resolver() { initialise_library(); }

Resolver::~Resolver() = default;

std::shared_ptr<Resolver::Lookup> Resolver::start(const std::string& host, Done done) {
  auto lookup = std::make_shared<Lookup>(host, std::move(done));
  const std::optional<std::string> servers = name_servers();
  lookup->call([&] {
    if (const int status = ares_init(&lookup->channel); status != ARES_SUCCESS) {
      lookup->channel = nullptr;
      if (status == ARES_ENOMEM || counted::failures() != lookup->failures_before) lookup->result = Resolved::exhausted();
      else lookup->unfound = ares_strerror(status);
      return;
    }
    if (servers) ares_set_servers_ports_csv(lookup->channel, servers->c_str());
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ares_getaddrinfo(lookup->channel, host.c_str(), nullptr, &hints, &Lookup::answered, lookup.get());
  });
  lookups_.push_back(lookup);  // when it throws, the lookup ends here, c-ares channel and all
  return lookup;
}

void Resolver::ask_system(Lookup& lookup) noexcept {
  // c-ares is done with the name: its sockets close now, not when the system answers.
  if (lookup.channel != nullptr) ares_destroy(std::exchange(lookup.channel, nullptr));
  try {
    const bool exhausted = ran_out_of_memory([&] {
      if (!answers_) answers_ = std::make_shared<AnswerSignal>();
      lookup.system = look_up_with_system(lookup.host, answers_);
    });
    if (exhausted) lookup.result = Resolved::exhausted();
  } catch (const std::system_error& e) {  // no descriptor for the signal, or no thread
    lookup.fail(e.what());
  }
}

void Resolver::add_waits(std::vector<curl_waitfd>& fds, long& wait_ms) {
  std::erase_if(lookups_, [](const std::weak_ptr<Lookup>& lookup) { return lookup.expired(); });
  bool asked_system = false;
  for (const auto& weak : lookups_) {
    const auto lookup = weak.lock();
    if (lookup->result) {
      if (!lookup->delivered) wait_ms = 0;
      continue;
    }
    if (lookup->system) {
      asked_system = true;
      continue;
    }
    if (lookup->unfound != nullptr) {  // process() asks the system
      wait_ms = 0;
      continue;
    }
    if (lookup->channel == nullptr) continue;
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int mask = ares_getsock(lookup->channel, sockets, ARES_GETSOCK_MAXNUM);
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= CURL_WAIT_POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= CURL_WAIT_POLLOUT;
      if (events != 0) fds.push_back(curl_waitfd{sockets[i], events, 0});
    }
    timeval longest{wait_ms / 1000, (wait_ms % 1000) * 1000};
    timeval next{};
    if (const timeval* due = ares_timeout(lookup->channel, &longest, &next)) {
      wait_ms = std::min<long>(wait_ms, due->tv_sec * 1000 + (due->tv_usec + 999) / 1000);
    }
  }
  if (asked_system) fds.push_back(curl_waitfd{answers_->fd(), CURL_WAIT_POLLIN, 0});
}

void Resolver::process(const std::vector<curl_waitfd>& fds) {
  // The system's answers are looked at only when their signal rang; it is
  // cleared first, so that one coming in later rings it again.
  const bool answered = answers_ && std::ranges::any_of(fds, [&](const curl_waitfd& fd) {
    return fd.fd == answers_->fd() && fd.revents != 0;
  });
  if (answered) answers_->clear();
  // By index, each lookup held while it is worked on: a `done` may drop
  // lookups and start new ones.
  for (std::size_t i = 0; i < lookups_.size(); ++i) {
    const std::shared_ptr<Lookup> lookup = lookups_[i].lock();
    if (!lookup || lookup->result) continue;
    if (lookup->system) {
      if (!answered) continue;
      if (std::optional<Resolved> answer = lookup->system->take()) lookup->conclude_with(std::move(*answer));
      continue;
    }
    if (lookup->unfound == nullptr && lookup->channel != nullptr) {
      ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
      const int mask = ares_getsock(lookup->channel, sockets, ARES_GETSOCK_MAXNUM);
      for (int s = 0; s < ARES_GETSOCK_MAXNUM && !lookup->result && lookup->unfound == nullptr; ++s) {
        if (!ARES_GETSOCK_READABLE(mask, s) && !ARES_GETSOCK_WRITABLE(mask, s)) continue;
        const auto found = std::ranges::find_if(fds, [&](const curl_waitfd& fd) { return fd.fd == sockets[s]; });
        if (found == fds.end() || found->revents == 0) continue;
        const bool readable = (found->revents & (CURL_WAIT_POLLIN | CURL_WAIT_POLLPRI)) != 0;
        const bool writable = (found->revents & CURL_WAIT_POLLOUT) != 0;
        lookup->call([&] {
          ares_process_fd(lookup->channel, readable ? sockets[s] : ARES_SOCKET_BAD,
                          writable ? sockets[s] : ARES_SOCKET_BAD);
        });
      }
      // Timeouts and retries to the next server.
      if (!lookup->result && lookup->unfound == nullptr) {
        lookup->call([&] { ares_process_fd(lookup->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); });
      }
    }
    if (!lookup->result && lookup->unfound != nullptr) ask_system(*lookup);
  }
  for (std::size_t i = 0; i < lookups_.size(); ++i) {
    const std::shared_ptr<Lookup> lookup = lookups_[i].lock();
    if (!lookup || !lookup->result || lookup->delivered) continue;
    lookup->delivered = true;
    lookup->done(std::move(*lookup->result));
  }
}

bool is_address_literal(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string text(host);
  unsigned char scratch[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), scratch) == 1 || inet_pton(AF_INET6, text.c_str(), scratch) == 1;
}

namespace testing {
void set_name_servers(std::optional<std::string> servers) {
  std::lock_guard lock(seam_mutex);
  name_servers_override = std::move(servers);
}
}  // namespace testing

}  // namespace vorn::http::detail
