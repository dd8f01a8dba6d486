/*
 * Builds and runs HTTP requests on top of libcurl. The error constructors give each failure kind
 * its message, and refuse_url and refuse_headers reject a request before any transfer exists;
 * Client::send returns a SendWait, and awaiting it starts the transfer. A shared TransferState,
 * guarded by its mutex, carries headers, pending body bytes, end and failure flags, the waiting
 * Root and a deadline alarm between the transfer and the awaiting coroutine. SendWait yields a
 * Response once headers are ready, and Response::next yields ChunkWaits that drain the pending
 * bytes. A Response or a started SendWait dropped before the transfer is over hands it to
 * abandon_transfer.
 */
#include "platform/http/client.hpp"

#include <algorithm>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "platform/http/transfer.hpp"
#include "platform/runtime/fork.hpp"
#include "platform/text/ascii.hpp"

namespace vorn::http {

// ----- errors -----

Error Error::client(std::string_view why) { return Error(Kind::client, fmt::format("could not build the HTTP client: {}", why)); }
Error Error::builder(std::string_view url, std::string_view reason) {
  return Error(Kind::builder, fmt::format("builder error for url ({}): {}", url, reason));
}
Error Error::send(std::string_view url, std::string_view why) {
  return Error(Kind::send, fmt::format("error sending request for url ({}): {}", url, why));
}
Error Error::body(std::string_view why) { return Error(Kind::body, fmt::format("error reading a body from connection: {}", why)); }
Error Error::body_limit(std::uint64_t limit) {
  return Error(Kind::body_limit,
               fmt::format("error reading a body from connection: response body is larger than {} bytes", limit));
}
Error Error::decode(std::string_view why) { return Error(Kind::decode, fmt::format("error decoding response body: {}", why)); }

namespace {

// Only C0 controls and DEL count here; bytes 0x80 and above pass.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

// libcurl's own parser decides what the checks here leave open.
std::optional<std::string> detail::refuse_url(std::string_view url, CURLU* parsed) {
  if (std::ranges::any_of(url, [](char c) { return is_control(static_cast<unsigned char>(c)); })) {
    return "URL holds a control character";
  }
  const auto colon = url.find(':');
  // A scheme needs a letter first, then letters, digits, "+", "-" or "."; "//host/x" has no colon
  // and "1a:b" starts with a digit, so both count as relative.
  const bool has_scheme = colon != std::string_view::npos && colon > 0 &&
                          text::is_ascii_alpha(url[0]) && std::ranges::all_of(url.substr(0, colon), [](char c) {
                            return text::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
                          });
  if (!has_scheme) return "relative URL without a base";
  const std::string_view scheme = url.substr(0, colon);
  if (!text::equals_ignoring_ascii_case(scheme, "http") && !text::equals_ignoring_ascii_case(scheme, "https")) {
    return "URL scheme is not http or https";
  }
  const std::string text(url);
  if (const CURLUcode parsed_ok = curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0); parsed_ok != CURLUE_OK) {
    // Running out of memory is thrown rather than reported as a refused URL.
    if (parsed_ok == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    return std::string(curl_url_strerror(parsed_ok));
  }
  char* host = nullptr;
  const CURLUcode got = curl_url_get(parsed, CURLUPART_HOST, &host, 0);
  const bool has_host = got == CURLUE_OK && host != nullptr && host[0] != '\0';
  // The host string is freed before the out-of-memory check, so it is released on every path.
  curl_free(host);
  if (got == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (!has_host) return "URL has no host";
  return std::nullopt;
}

namespace {

std::optional<std::string> refuse_headers(const std::vector<Header>& headers) {
  for (const Header& header : headers) {
    // A value may hold tabs but no other control character; a name may not be empty or hold a
    // control character, a colon or a space.
    const bool bad_value = std::ranges::any_of(header.value, [](char c) {
      return c != '\t' && is_control(static_cast<unsigned char>(c));
    });
    const bool bad_name = header.name.empty() || std::ranges::any_of(header.name, [](char c) {
      return is_control(static_cast<unsigned char>(c)) || c == ':' || c == ' ';
    });
    if (bad_value || bad_name) return fmt::format("header `{}` holds a control character", header.name);
  }
  return std::nullopt;
}

}  // namespace

// ----- the client -----

namespace detail {

ClientCore::~ClientCore() {
  // The pool is released only in the fork generation recorded in it.
  if (pool != nullptr && pool->generation == rt::fork::generation()) release_pool(pool);
}

TransferState::~TransferState() {
  curl_url_cleanup(url);
  curl_url_cleanup(first_url);
}

void TransferState::wake_locked() {
  // The caller holds the mutex; clearing waiter makes the wake happen once.
  if (rt::Root* root = std::exchange(waiter, nullptr)) root->wake();
}

void TransferState::alarm_rang(std::uint64_t token) {
  std::lock_guard lock(mutex);
  // No waiter, or a token from an earlier arm, means the alarm is stale and is ignored.
  if (waiter == nullptr || token != wait_token) return;
  alarm_fired = true;
  wake_locked();
}

}  // namespace detail

std::expected<Client, Error> Client::build(const ClientOptions& options) {
  if (auto failed = detail::ensure_library()) return std::unexpected(Error::client(*failed));
  return Client(std::make_shared<detail::ClientCore>(options, read_environment()));
}

detail::SendWait Client::send(Request request, std::optional<rt::Instant> deadline) const {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (url == nullptr) throw std::bad_alloc();
  std::optional<std::string> refused = detail::refuse_url(request.url, url.get());
  if (!refused) refused = refuse_headers(request.headers);
  // Refusals surface only when the SendWait is awaited, and no transfer is started for them.
  if (refused) return detail::SendWait(nullptr, deadline, Error::builder(request.url, *refused));
  auto transfer = std::make_shared<detail::TransferState>(core_, std::move(request), url.get());
  // The handle is released only after the TransferState exists, so if its construction throws, the
  // handle still frees the parsed URL.
  url.release();  // the transfer owns it now
  return detail::SendWait(std::move(transfer), deadline, std::nullopt);
}

// ----- responses -----

Response::Response(std::shared_ptr<detail::TransferState> transfer, std::uint16_t status, std::vector<Header> headers)
    : transfer_(std::move(transfer)), status_(status), headers_(std::move(headers)) {}

Response::Response(Response&&) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    // Any transfer this response still holds is handed to abandon_transfer before other's transfer
    // is taken.
    if (transfer_) detail::abandon_transfer(std::move(transfer_));
    transfer_ = std::move(other.transfer_);
    status_ = other.status_;
    headers_ = std::move(other.headers_);
  }
  return *this;
}

Response::~Response() {
  if (!transfer_) return;
  bool over;
  {
    std::lock_guard lock(transfer_->mutex);
    // The flags are read under the lock, and abandon_transfer runs only after the lock is
    // released.
    over = transfer_->ended || transfer_->failure.has_value();
  }
  if (!over) detail::abandon_transfer(std::move(transfer_));
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  // Names are compared without ASCII case; among duplicates, the first one wins.
  for (const Header& header : headers_) {
    if (text::equals_ignoring_ascii_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

detail::ChunkWait Response::next(std::optional<rt::Instant> deadline) { return detail::ChunkWait(transfer_, deadline); }

rt::Task<rt::Deadlined<std::expected<std::string, Error>>> read_to_end(Response& response,
                                                                       std::optional<rt::Instant> deadline,
                                                                       std::uint64_t max_bytes) {
  using Outcome = rt::Deadlined<std::expected<std::string, Error>>;
  std::string body;
  for (;;) {
    auto got = co_await response.next(deadline);
    if (got.timed_out()) co_return Outcome();
    if (!*got) co_return Outcome(std::unexpected(std::move(got->error())));
    // The limit is checked before appending: with max_bytes 10, 8 bytes held and a 3-byte chunk,
    // 11 exceeds 10 and the read fails.
    if (body.size() + (*got)->bytes.size() > max_bytes) co_return Outcome(std::unexpected(Error::body_limit(max_bytes)));
    if (body.empty()) body = std::move((*got)->bytes);
    else body += (*got)->bytes;
    if ((*got)->end) co_return Outcome(std::move(body));
  }
}

// ----- waits -----

namespace detail {

TransferWait::~TransferWait() {
  // A wait destroyed while armed clears the waiter and cancels its alarm, so the transfer no
  // longer refers to its Root.
  if (!armed_ || !transfer_) return;
  std::lock_guard lock(transfer_->mutex);
  transfer_->waiter = nullptr;
  transfer_->alarm.cancel();
}

bool TransferWait::arm(rt::Root* root, std::coroutine_handle<> waiting) {
  std::lock_guard lock(transfer_->mutex);
  // Readiness is checked under the same lock that installs the waiter, so a change made under that
  // lock is either seen here or finds the waiter set; false resumes without suspending.
  if (ready_locked()) return false;
  root->suspend_at(waiting);
  transfer_->waiter = root;
  transfer_->alarm_fired = false;
  armed_ = true;
  // Each deadline arm gets a fresh token, so alarm_rang ignores an alarm left from an earlier
  // wait.
  if (deadline_) transfer_->alarm.set(*deadline_, transfer_, ++transfer_->wait_token);
  return true;
}

bool TransferWait::arrived() {
  // The wait is disarmed first; a false result after that means nothing was ready, such as after
  // the alarm rang, and callers report it as a timeout.
  if (armed_) {
    armed_ = false;
    std::lock_guard lock(transfer_->mutex);
    transfer_->waiter = nullptr;
    transfer_->alarm.cancel();
  }
  std::lock_guard lock(transfer_->mutex);
  return ready_locked();
}

SendWait::SendWait(std::shared_ptr<TransferState> transfer, std::optional<rt::Instant> deadline,
                   std::optional<Error> refused)
    : TransferWait(std::move(transfer), deadline), refused_(std::move(refused)) {}

SendWait::~SendWait() {
  if (started_ && transfer_) abandon_transfer(transfer_);
}

bool SendWait::ready_locked() const {
  return transfer_->headers_ready || transfer_->failure.has_value() || transfer_->ended;
}

bool SendWait::await_ready() {
  if (refused_) return true;
  // A deadline that has already passed never starts the transfer, and since started_ stays false,
  // await_resume reports a timeout.
  if (deadline_ && rt::now() >= *deadline_) return true;  // never started
  // started_ is set before starting, so ~SendWait abandons the transfer if this wait is dropped.
  started_ = true;
  start_transfer(transfer_);
  std::lock_guard lock(transfer_->mutex);
  return ready_locked();
}

rt::Deadlined<std::expected<Response, Error>> SendWait::await_resume() {
  using Outcome = rt::Deadlined<std::expected<Response, Error>>;
  if (refused_) return Outcome(std::unexpected(std::move(*refused_)));
  if (!started_ || !arrived()) return Outcome();
  std::unique_lock lock(transfer_->mutex);
  if (transfer_->headers_ready) {
    const std::uint16_t status = transfer_->status;
    std::vector<Header> headers = std::move(transfer_->headers);
    // Headers are moved out under the lock. Moving transfer_ into the Response empties it, so
    // ~SendWait leaves the transfer alone.
    lock.unlock();
    return Outcome(Response(std::move(transfer_), status, std::move(headers)));
  }
  // The failure is copied, not moved, so later waits on the same transfer still see it.
  if (transfer_->failure) return Outcome(std::unexpected(*transfer_->failure));
  return Outcome(std::unexpected(Error::send(transfer_->request.url, "the transfer ended without a response")));
}

bool ChunkWait::ready_locked() const {
  return !transfer_->pending.empty() || transfer_->failure.has_value() || transfer_->ended;
}

bool ChunkWait::await_ready() {
  {
    std::lock_guard lock(transfer_->mutex);
    if (ready_locked()) return true;
  }
  // Nothing is started here. A passed deadline resumes at once, and arrived then reports a timeout
  // unless data came.
  return deadline_ && rt::now() >= *deadline_;
}

rt::Deadlined<std::expected<Chunk, Error>> ChunkWait::await_resume() {
  using Outcome = rt::Deadlined<std::expected<Chunk, Error>>;
  if (!arrived()) return Outcome();
  std::lock_guard lock(transfer_->mutex);
  if (!transfer_->pending.empty()) {
    // All pending bytes go out as one chunk, marked as the end if the transfer has already ended.
    Chunk chunk{std::move(transfer_->pending), transfer_->ended};
    transfer_->pending.clear();
    // A paused transfer is resumed once pending is drained, and the exchange makes that happen
    // only once.
    if (std::exchange(transfer_->paused, false)) resume_transfer(transfer_);
    return Outcome(std::move(chunk));
  }
  // Pending bytes are always delivered before a failure is reported.
  if (transfer_->failure) return Outcome(std::unexpected(*transfer_->failure));
  // When the transfer has ended with nothing pending, an empty chunk marked as the end is
  // returned.
  return Outcome(Chunk{{}, true});
}

}  // namespace detail
}  // namespace vorn::http
