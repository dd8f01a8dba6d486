#pragma once
// The HTTP client: HTTP/1.1 over libcurl, every transfer of the process on
// one thread, awaited by runtime tasks.
//
// A Client is a cheap handle to one set of settings and one pool of
// connections; copies share both, separately built clients share nothing.
// The pool and its idle connections live as long as the last copy and the
// last transfer that uses them.
//
// Every request:
// - must be an absolute http or https URL with a host; anything else fails
//   before a connection is made;
// - looks its host (or its proxy's) up without blocking the transfer thread
//   (resolver.hpp), the lookup counted in its timeouts and deadline: through
//   c-ares, then, for a name c-ares does not find, through the system's
//   resolver, which knows every source of names the machine is set up with;
//   a name neither finds fails with "Could not resolve host: {host}" and the
//   reasons of both;
// - follows up to 10 redirects, to http or https only, each hop looked up
//   the same way; credentials set in headers (Authorization, Cookie) never
//   follow a redirect to another scheme, host or port;
// - verifies TLS peers always, against SSL_CERT_FILE and SSL_CERT_DIR when
//   either is set when the client is built, else the system's trust store;
// - goes through the proxy that the environment names when the client is
//   built (http_proxy, https_proxy, all_proxy, each lower case first, then
//   upper case; no_proxy or NO_PROXY for exceptions);
// - asks for and decodes gzip bodies;
// - refuses a header value holding a control character before sending;
// - ends with the client's timeout failure when the read timeout passes with
//   nothing from the server (from the start until the headers, then between
//   two pieces of the body), or when the total timeout passes; every timeout
//   and deadline goes by the runtime's time, rt::now();
// - fails reading once the body grows past the body limit;
// - holds at most about 1 MiB of body that the task has not taken: past it the
//   transfer waits for the task, so a slow reader never buffers a fast body.
// - fails, alone, with "memory exhausted" as its reason when memory runs out
//   while the transfer thread works on it; the other transfers go on.
// Dropping the Response (or the wait, before the headers) abandons the
// transfer: its connection is closed unless the transfer had finished.

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/error.hpp"
#include "platform/runtime/runtime.hpp"

namespace vorn::http {

struct ClientOptions {
  std::optional<std::chrono::milliseconds> read_timeout;
  std::optional<std::chrono::milliseconds> total_timeout;
  std::uint64_t max_body_bytes = std::uint64_t{1} << 30;
};

struct Header {
  std::string name;
  std::string value;
};

enum class Method { get, post };

struct Request {
  Method method = Method::get;
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent with POST
};

namespace detail {
class ClientCore;
class TransferState;
class SendWait;
class ChunkWait;
}  // namespace detail

// The bytes that one wait for the body brought: everything that arrived since
// the previous wait, and whether the body ended with them.
struct Chunk {
  std::string bytes;
  bool end = false;
};

// A response whose headers arrived; its body is read piece by piece.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const noexcept { return status_; }
  const std::vector<Header>& headers() const noexcept { return headers_; }
  // The first header named `name` (any ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;

  // Waits for more of the body, at most until `deadline`.
  detail::ChunkWait next(std::optional<rt::Instant> deadline = std::nullopt);

 private:
  friend class detail::SendWait;
  Response(std::shared_ptr<detail::TransferState> transfer, std::uint16_t status, std::vector<Header> headers);

  std::shared_ptr<detail::TransferState> transfer_;
  std::uint16_t status_;
  std::vector<Header> headers_;
};

class Client {
 public:
  // Reads the environment's proxy and trust-root settings now.
  static std::expected<Client, Error> build(const ClientOptions& options = {});

  // Sends `request` and waits for the response headers, at most until `deadline`.
  // Throws std::bad_alloc when memory runs out before the transfer is handed
  // to the transfer thread (the URL read, the transfer made), as any other
  // allocation of the calling task does.
  detail::SendWait send(Request request, std::optional<rt::Instant> deadline = std::nullopt) const;

 private:
  explicit Client(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ClientCore> core_;
};

// Reads the rest of the body into one string, each wait bounded by `deadline`;
// a body longer than `max_bytes` fails with Error::body_limit.
rt::Task<rt::Deadlined<std::expected<std::string, Error>>> read_to_end(
    Response& response, std::optional<rt::Instant> deadline, std::uint64_t max_bytes = UINT64_MAX);

namespace detail {

// A task's wait on a transfer: for the headers or for more of the body.
class TransferWait {
 public:
  TransferWait(const TransferWait&) = delete;
  TransferWait& operator=(const TransferWait&) = delete;

 protected:
  TransferWait(std::shared_ptr<TransferState> transfer, std::optional<rt::Instant> deadline)
      : transfer_(std::move(transfer)), deadline_(deadline) {}
  ~TransferWait();

  // Whether what is awaited is there already; otherwise arms the wait and
  // its alarm (false: do not suspend after all).
  bool arm(rt::Root* root, std::coroutine_handle<> waiting);
  // Whether what is awaited arrived, as opposed to the alarm.
  bool arrived();
  virtual bool ready_locked() const = 0;

  std::shared_ptr<TransferState> transfer_;
  std::optional<rt::Instant> deadline_;
  bool armed_ = false;
};

class SendWait final : public TransferWait {
 public:
  SendWait(std::shared_ptr<TransferState> transfer, std::optional<rt::Instant> deadline, std::optional<Error> refused);
  ~SendWait();

  bool await_ready();
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> waiting) {
    return arm(waiting.promise().root, waiting);
  }
  rt::Deadlined<std::expected<Response, Error>> await_resume();

 private:
  bool ready_locked() const override;
  std::optional<Error> refused_;
  bool started_ = false;
};

class ChunkWait final : public TransferWait {
 public:
  ChunkWait(std::shared_ptr<TransferState> transfer, std::optional<rt::Instant> deadline)
      : TransferWait(std::move(transfer), deadline) {}

  bool await_ready();
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> waiting) {
    return arm(waiting.promise().root, waiting);
  }
  rt::Deadlined<std::expected<Chunk, Error>> await_resume();

 private:
  bool ready_locked() const override;
};

}  // namespace detail
}  // namespace vorn::http
