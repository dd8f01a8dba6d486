#pragma once
// Inside the HTTP client: the state one transfer shares between the task that
// waits for it and the thread that runs every transfer, and that thread's
// queue of commands. Only client.cpp and driver.cpp include this.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/http/client.hpp"
#include "platform/http/environment.hpp"
#include "platform/http/name_cache.hpp"
#include "platform/http/resolver.hpp"
#include "platform/runtime/runtime.hpp"

namespace vorn::http::detail {

// A client's connections (a curl share handle) and the names its transfers
// looked up, as the transfer thread of one process keeps them. A child of a
// fork makes its own: the parent's connections are the parent's sockets.
struct ConnectionPool {
  CURLSH* share = nullptr;
  NameCache names;
  std::uint64_t generation = 0;  // the process's (rt::fork::generation)
};

// One built client: settings fixed at build time and the connection pool of
// all its transfers.
class ClientCore {
 public:
  ClientCore(ClientOptions options, EnvironmentSettings environment)
      : options(options), environment(std::move(environment)) {}
  // The pool is closed on the transfer thread, after its last transfer; a
  // parent's pool, in a child, is left alone.
  ~ClientCore();
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  const ClientOptions options;
  const EnvironmentSettings environment;
  // Made by the transfer thread for the first transfer of each process; only
  // that thread uses it.
  ConnectionPool* pool = nullptr;
};

class TransferState final : public rt::AlarmTarget, public std::enable_shared_from_this<TransferState> {
 public:
  TransferState(std::shared_ptr<ClientCore> client, Request request, CURLU* url)
      : client(std::move(client)),
        request(std::move(request)),
        exhausted_sending(Error::send(this->request.url, kMemoryExhausted)),
        exhausted_reading(Error::body(kMemoryExhausted)),
        url(url),
        method(this->request.method) {}
  ~TransferState();

  void alarm_rang(std::uint64_t token) override;

  // --- Fixed at creation.
  const std::shared_ptr<ClientCore> client;
  const Request request;
  // The failures when memory runs out, before the headers and after them:
  // made with the transfer, because reporting one must not need memory.
  Error exhausted_sending;
  Error exhausted_reading;

  // --- Owned by the transfer thread.
  CURLU* url;  // the URL of the current hop: the request's, then each redirect's
  Method method;
  bool credentials_dropped = false;  // a redirect led to another scheme, host or port
  int redirects = 0;
  bool redirecting = false;  // the current hop's response is a redirect to follow
  std::shared_ptr<Resolver::Lookup> lookup;  // while the host is being looked up
  CURLU* first_url = nullptr;  // the request's own, for the credentials rule
  long redirect_code = 0;
  std::string proxy;  // the proxy of the current hop, empty for none
  CURL* easy = nullptr;
  bool in_multi = false;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
  rt::Instant started{};
  rt::Instant last_activity{};
  std::vector<Header> header_block;  // the headers of the response being read
  bool block_has_location = false;
  bool published = false;  // the waiting task was shown the headers
  std::uint64_t body_bytes = 0;
  std::optional<Error> own_failure;  // set when the thread itself ends the transfer
  bool memory_ran_out = false;  // fails the transfer, unless `own_failure` came first
  bool concluded = false;  // the waiting task was told how the transfer ended
  bool held = false;  // paused until the task takes what is pending

  // Set by the task that dropped it; the thread then stops it.
  std::atomic<bool> abandoned{false};
  // Set by the task that took what was pending; the thread then lets it go on.
  std::atomic<bool> resume_wanted{false};

  // --- Shared, under `mutex`.
  std::mutex mutex;
  bool headers_ready = false;
  std::uint16_t status = 0;
  std::vector<Header> headers;
  std::string pending;  // body bytes not yet taken
  bool ended = false;   // the body is complete
  bool paused = false;  // the transfer waits for `pending` to be taken
  std::optional<Error> failure;
  // The waiting task, woken at any news.
  rt::Root* waiter = nullptr;
  std::uint64_t wait_token = 0;
  bool alarm_fired = false;
  rt::Alarm alarm;

  // Under `mutex`: wakes the waiting task, if any.
  void wake_locked();
};

// Why `url` cannot be requested, if it cannot: it must be absolute, http or
// https, with a host. Parses it into `parsed`. Throws std::bad_alloc when
// libcurl runs out of memory doing so.
std::optional<std::string> refuse_url(std::string_view url, CURLU* parsed);

// Hands `transfer` to the transfer thread, which starts it; starts that
// thread first if it does not run yet. When it cannot start, the transfer
// fails before it is sent, with the reason.
void start_transfer(std::shared_ptr<TransferState> transfer);
// Asks the transfer thread to stop `transfer` (once it has started).
// These three never fail, memory or not: they run in destructors.
void abandon_transfer(std::shared_ptr<TransferState> transfer) noexcept;
// Lets a transfer paused for its reader go on.
void resume_transfer(std::shared_ptr<TransferState> transfer) noexcept;
// Closes a pool on the transfer thread.
void release_pool(ConnectionPool* pool) noexcept;
// Sets up libcurl for the process, once; a description of the failure when
// it cannot.
std::optional<std::string> ensure_library();

}  // namespace vorn::http::detail
