// The transfer thread: one libcurl multi handle runs every transfer of the
// process. Tasks talk to it through a queue of commands and the shared
// transfer state; it never blocks on them.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <expected>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/http/counted_memory.hpp"
#include "platform/http/transfer.hpp"
#include "platform/runtime/fork.hpp"
#include "platform/runtime/thread_start.hpp"
#include "platform/text/ascii.hpp"

namespace vorn::http::detail {
namespace {

using std::chrono::milliseconds;

// The longest the thread sleeps when nothing is due; news always wakes it.
constexpr long kIdlePollMs = 1000;
// How soon the thread tries again to wait on the lookups' sockets, when it
// had no memory to list them.
constexpr long kRetryPollMs = 10;
constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxPendingBytes = std::size_t{1} << 20;

// Memory running out is handled the same way whether operator new threw or a
// C library said so: a C call that reports it throws std::bad_alloc, and the
// boundary around the work on a transfer fails that transfer alone. A
// std::length_error (a size past what a container can hold) counts as
// running out too.
void out_of_memory_if(bool ran_out) {
  if (ran_out) throw std::bad_alloc();
}

curl_slist* append(curl_slist* list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list, line.c_str());
  out_of_memory_if(grown == nullptr);  // `list` is unchanged, and still owned
  return grown;
}

struct Command {
  enum class Kind { start, abandon, resume, release_pool };
  Kind kind;
  std::shared_ptr<TransferState> transfer;
  ConnectionPool* pool = nullptr;
};

// A header's name or value without the blanks around it and the line end
// after it.
std::string_view trim_blanks(std::string_view field) {
  return text::trim_ascii_end(text::trim_ascii_start(field, " \t"), " \t\r\n");
}

// Makes the headers of the final response visible to the waiting task.
void publish_headers(TransferState& transfer) {
  long code = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
  transfer.published = true;
  std::lock_guard lock(transfer.mutex);
  transfer.headers_ready = true;
  transfer.status = static_cast<std::uint16_t>(code);
  transfer.headers = std::move(transfer.header_block);
  transfer.wake_locked();
}

std::size_t take_header_line(TransferState& transfer, char* buffer, std::size_t length) {
  const std::string_view line(buffer, length);
  transfer.last_activity = rt::now();
  if (line.starts_with("HTTP/")) {  // a new response: interim, redirect or final
    transfer.header_block.clear();
    transfer.block_has_location = false;
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return length;  // an interim response
    // Redirects are followed by the transfer thread itself, so that each
    // hop's name is looked up like the first one's: the hop ends first.
    transfer.redirecting = code >= 300 && code < 400 && transfer.block_has_location;
    if (!transfer.redirecting) publish_headers(transfer);
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !transfer.header_block.empty()) {
    std::string& value = transfer.header_block.back().value;  // a folded continuation line
    value += ' ';
    value += trim_blanks(line);
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  Header header{std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))};
  if (text::equals_ignoring_ascii_case(header.name, "location")) transfer.block_has_location = true;
  transfer.header_block.push_back(std::move(header));
  return length;
}

std::size_t take_body_bytes(TransferState& transfer, char* data, std::size_t length) {
  transfer.last_activity = rt::now();
  if (transfer.redirecting) {  // a redirect's body is passed over, within the cap
    transfer.body_bytes += length;
    if (transfer.body_bytes <= transfer.client->options.max_body_bytes) return length;
    std::lock_guard lock(transfer.mutex);
    transfer.own_failure = Error::body_limit(transfer.client->options.max_body_bytes);
    return 0;
  }
  if (!transfer.published) publish_headers(transfer);
  std::lock_guard lock(transfer.mutex);
  // A reader slower than the server holds at most this much unread: the
  // transfer waits, and libcurl hands the same bytes again once it resumes.
  if (transfer.pending.size() >= kMaxPendingBytes) {
    transfer.paused = true;
    transfer.held = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  transfer.body_bytes += length;
  if (transfer.body_bytes > transfer.client->options.max_body_bytes) {
    transfer.own_failure = Error::body_limit(transfer.client->options.max_body_bytes);
    return 0;  // libcurl ends the transfer with a write error
  }
  transfer.pending.append(data, length);
  transfer.wake_locked();
  return length;
}

// libcurl's callbacks (header lines, body bytes) run inside its C frames,
// which nothing may unwind through: they catch memory running out, record
// it, and end the transfer (a count other than the length given does).
template <std::size_t (*take)(TransferState&, char*, std::size_t)>
std::size_t libcurl_callback(char* bytes, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<TransferState*>(context);
  std::size_t taken = 0;
  if (ran_out_of_memory([&] { taken = take(transfer, bytes, size * count); })) transfer.memory_ran_out = true;
  return taken;
}

// The failures libcurl reports in place of running out of memory in some
// places (a URL or a resolve entry it could not read, a name it could not
// resolve): in a round in which its memory ran out they are taken for that.
// Any other failure of that round (a refused connection, a cut read, a
// server's bad reply) is the peer's, and keeps its own text.
bool may_hide_running_out(CURLcode result) {
  switch (result) {
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_SETOPT_OPTION_SYNTAX:
      return true;
    default:
      return false;
  }
}

// The host libcurl will connect to (the proxy's, when one is used) and its port.
struct Target {
  std::string host;
  long port = 0;
  bool proxy = false;
};

class TransferThread {
 public:
  // Makes the thread's state and starts it; the reason when it cannot.
  static std::expected<std::unique_ptr<TransferThread>, std::string> start() {
    std::unique_ptr<TransferThread> made(new TransferThread());
    if (made->multi_ == nullptr) return std::unexpected("could not create a libcurl multi handle");
    auto thread = rt::start_thread("vorn-http", [t = made.get()] { t->run(); });
    if (!thread) return std::unexpected(thread.error().text());
    made->thread_ = std::move(*thread);
    return made;
  }

  // Destroyed only when its thread could not start.
  ~TransferThread() {
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  TransferThread(const TransferThread&) = delete;
  TransferThread& operator=(const TransferThread&) = delete;

  void wake() noexcept { curl_multi_wakeup(multi_); }

  // A start: when the queue cannot grow the caller's own call fails.
  void submit(Command command) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_);
  }

  // The commands that must not fail: a task dropping its transfer, a reader
  // that took the bytes it was waiting for, a client closing its pool. They
  // come from destructors, on any thread, this one included. When the queue
  // cannot grow for one, what it asks is left where this thread looks once
  // woken: the transfer's own flags (set before posting), or one of a few
  // slots for pools (a pool that finds none stays open: a leak, never a stop).
  void post(Command&& command) noexcept {
    bool queued = false;
    {
      std::lock_guard lock(mutex_);
      queued = !ran_out_of_memory([&] { queue_.push_back(std::move(command)); });
    }
    if (!queued) {
      if (command.kind == Command::Kind::release_pool) park_pool(command.pool);
      missed_.store(true, std::memory_order_release);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  TransferThread();

  [[noreturn]] void run() {
    std::vector<Command> commands;
    std::vector<curl_waitfd> waits;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        commands.swap(queue_);
      }
      for (Command& command : commands) apply(command);
      commands.clear();
      if (missed_.exchange(false, std::memory_order_acq_rel)) take_missed();

      int running = 0;
      const std::uint64_t failed_before = counted::failures();
      curl_multi_perform(multi_, &running);
      // A hop that failed while libcurl's memory ran out may have failed for
      // that under another name (may_hide_running_out).
      const bool curl_ran_out = counted::failures() != failed_before;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        void* owner = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        auto& t = *static_cast<TransferState*>(owner);
        const CURLcode result =
            curl_ran_out && may_hide_running_out(message->data.result) ? CURLE_OUT_OF_MEMORY : message->data.result;
        for_transfer(t, [&] { finish(t, result); });
      }
      long wait = expire_overdue();
      long curl_wait = -1;
      curl_multi_timeout(multi_, &curl_wait);
      if (curl_wait >= 0) wait = std::min(wait, curl_wait);
      retry_pools();
      waits.clear();
      if (ran_out_of_memory([&] { resolver_.add_waits(waits, wait); })) {
        wait = std::min(wait, kRetryPollMs);  // the sockets not listed are polled next time
      }
      curl_multi_poll(multi_, waits.data(), static_cast<unsigned>(waits.size()), static_cast<int>(std::max(wait, 0L)),
                      nullptr);
      resolver_.process(waits);
    }
  }

  // Runs `work`, which concerns `t` alone: when memory runs out in it, `t`
  // fails and the thread goes on with the other transfers.
  template <class Work>
  void for_transfer(TransferState& t, Work&& work) noexcept {
    const std::shared_ptr<TransferState> keep = t.shared_from_this();  // the work may end it
    if (!ran_out_of_memory(work)) return;
    t.memory_ran_out = true;
    conclude(t);
  }

  void apply(Command& command) noexcept {
    switch (command.kind) {
      case Command::Kind::start: {
        TransferState& t = *command.transfer;
        for_transfer(t, [&] { begin(std::move(command.transfer)); });
        return;
      }
      case Command::Kind::abandon:
        if (auto found = active_.find(command.transfer.get()); found != active_.end()) {
          detach(*found->second);
          active_.erase(found);
        }
        return;
      case Command::Kind::resume:
        if (auto found = active_.find(command.transfer.get()); found != active_.end()) resume(*found->second);
        return;
      case Command::Kind::release_pool:
        release(command.pool);
        return;
    }
  }

  void resume(TransferState& t) noexcept {
    t.resume_wanted.store(false, std::memory_order_relaxed);
    if (!t.held) return;
    t.held = false;
    t.last_activity = rt::now();  // the wait was ours, not the server's
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }

  static bool close_pool(ConnectionPool* pool) noexcept {
    if (curl_share_cleanup(pool->share) != CURLSHE_OK) return false;
    delete pool;
    return true;
  }

  void release(ConnectionPool* pool) noexcept {
    if (close_pool(pool)) return;
    // Without memory to remember it the pool is left open: a leak, but its
    // transfers go on.
    (void)ran_out_of_memory([&] { pools_to_release_.push_back(pool); });
  }

  void park_pool(ConnectionPool* pool) noexcept {
    for (std::atomic<ConnectionPool*>& slot : parked_pools_) {
      ConnectionPool* empty = nullptr;
      if (slot.compare_exchange_strong(empty, pool, std::memory_order_acq_rel)) return;
    }
  }

  // Does what posts that found the queue full asked for.
  void take_missed() noexcept {
    for (std::atomic<ConnectionPool*>& slot : parked_pools_) {
      if (ConnectionPool* pool = slot.exchange(nullptr, std::memory_order_acq_rel)) release(pool);
    }
    for (auto at = active_.begin(); at != active_.end();) {
      TransferState& t = *at->second;
      if (t.abandoned.load(std::memory_order_acquire)) {
        detach(t);
        at = active_.erase(at);  // may drop the last reference, and post again
        continue;
      }
      if (t.resume_wanted.load(std::memory_order_acquire)) resume(t);
      ++at;
    }
  }

  void retry_pools() { std::erase_if(pools_to_release_, &close_pool); }

  // The client's pool of this process, made with its first transfer here.
  // One made before a fork belongs to the parent: it is left alone.
  static ConnectionPool& pool_of(ClientCore& client) {
    const std::uint64_t generation = rt::fork::generation();
    if (client.pool != nullptr && client.pool->generation == generation) return *client.pool;
    auto pool = std::make_unique<ConnectionPool>();
    pool->generation = generation;
    pool->share = curl_share_init();
    out_of_memory_if(pool->share == nullptr);
    // Only this thread touches the pool, so it needs no locks.
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      if (curl_share_setopt(pool->share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
        curl_share_cleanup(pool->share);
        throw std::bad_alloc();  // libcurl fails these for want of memory only
      }
    }
    client.pool = pool.release();
    return *client.pool;
  }

  void begin(std::shared_ptr<TransferState> transfer) {
    if (transfer->abandoned.load(std::memory_order_acquire)) return;
    TransferState& t = *transfer;
    pool_of(*t.client);
    t.started = t.last_activity = rt::now();
    t.first_url = curl_url_dup(t.url);
    out_of_memory_if(t.first_url == nullptr);
    active_.emplace(&t, std::move(transfer));
    start_hop(t);
  }

  // Fails `t` before it has a response.
  void fail_to_send(TransferState& t, std::string_view why) {
    t.own_failure = Error::send(t.request.url, why);
    finish(t, CURLE_SEND_ERROR);
  }

  // Starts the current hop of `t`: its name looked up first, unless it is an
  // address or known; then libcurl connects to the addresses found.
  void start_hop(TransferState& t) {
    t.easy = curl_easy_init();
    out_of_memory_if(t.easy == nullptr);
    const Target target = connect_target(t);
    if (const CURLcode set = configure(t); set != CURLE_OK) return fail_to_send(t, curl_easy_strerror(set));
    if (target.host.empty() || is_address_literal(target.host)) return connect(t);
    if (const auto* known = t.client->pool->names.find(target.host, rt::now())) return connect(t, target, *known);
    std::weak_ptr<TransferState> weak = t.shared_from_this();
    t.lookup = resolver_.start(target.host, [this, weak, target](Resolved resolved) {
      const std::shared_ptr<TransferState> owner = weak.lock();
      if (!owner || !owner->lookup) return;
      TransferState& t = *owner;
      t.lookup.reset();
      for_transfer(t, [&] { looked_up(t, target, std::move(resolved)); });
    });
  }

  void looked_up(TransferState& t, const Target& target, Resolved resolved) {
    out_of_memory_if(resolved.out_of_memory);
    if (resolved.addresses.empty()) {
      return fail_to_send(t, fmt::format("Could not resolve {}: {} ({})", target.proxy ? "proxy" : "host", target.host,
                                         resolved.failure));
    }
    t.client->pool->names.insert(target.host, resolved.addresses, rt::now());
    connect(t, target, resolved.addresses);
  }

  static std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    const CURLUcode got = curl_url_get(url, part, &text, flags);
    const std::unique_ptr<char, decltype(&curl_free)> owned(text, &curl_free);
    out_of_memory_if(got == CURLUE_OUT_OF_MEMORY);
    return got == CURLUE_OK && text != nullptr ? std::string(text) : std::string();
  }

  Target connect_target(TransferState& t) {
    const std::string scheme = url_part(t.url, CURLUPART_SCHEME);
    const std::string host = url_part(t.url, CURLUPART_HOST);
    t.proxy = proxy_for(t.client->environment, scheme);
    if (!t.proxy.empty() && bypasses_proxy(t.client->environment.no_proxy, host)) t.proxy.clear();
    if (t.proxy.empty()) return {host, std::stol("0" + url_part(t.url, CURLUPART_PORT, CURLU_DEFAULT_PORT)), false};
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> proxy(curl_url(), &curl_url_cleanup);
    out_of_memory_if(proxy == nullptr);
    Target target{{}, 0, true};
    const CURLUcode set = curl_url_set(proxy.get(), CURLUPART_URL, t.proxy.c_str(), CURLU_GUESS_SCHEME);
    out_of_memory_if(set == CURLUE_OUT_OF_MEMORY);
    if (set == CURLUE_OK) {
      target.host = url_part(proxy.get(), CURLUPART_HOST);
      const std::string port = url_part(proxy.get(), CURLUPART_PORT);
      // libcurl's own default proxy port, but for an https proxy.
      target.port = !port.empty() ? std::stol(port) : url_part(proxy.get(), CURLUPART_SCHEME) == "https" ? 443 : 1080;
    }
    return target;
  }

  // Hands the hop to libcurl, with the addresses found for its host.
  void connect(TransferState& t, const Target& target = {}, const std::vector<std::string>& addresses = {}) {
    if (!addresses.empty()) {
      std::string list;
      for (const std::string& address : addresses) list += (list.empty() ? "" : ",") + address;
      // The name as given and without a final dot, whichever libcurl looks for.
      std::string name = target.host;
      t.resolve_list = append(t.resolve_list, fmt::format("{}:{}:{}", name, target.port, list));
      while (name.ends_with('.')) name.pop_back();
      t.resolve_list = append(t.resolve_list, fmt::format("{}:{}:{}", name, target.port, list));
      if (const CURLcode set = curl_easy_setopt(t.easy, CURLOPT_RESOLVE, t.resolve_list); set != CURLE_OK) {
        out_of_memory_if(set == CURLE_OUT_OF_MEMORY);
        return fail_to_send(t, curl_easy_strerror(set));
      }
    }
    t.last_activity = rt::now();
    if (const CURLMcode added = curl_multi_add_handle(multi_, t.easy); added != CURLM_OK) {
      out_of_memory_if(added == CURLM_OUT_OF_MEMORY);
      return fail_to_send(t, "could not add the transfer to libcurl");
    }
    t.in_multi = true;
  }

  // The current hop was a redirect: the next one starts, as libcurl would
  // have made it, but with credentials kept to the first scheme, host and port.
  void follow(TransferState& t, std::string location) {
    detach(t);
    if (++t.redirects > kMaxRedirects) return fail_to_send(t, fmt::format("Maximum ({}) redirects followed", kMaxRedirects));
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> next(curl_url(), &curl_url_cleanup);
    out_of_memory_if(next == nullptr);
    if (auto refused = refuse_url(location, next.get())) return fail_to_send(t, *refused);
    curl_url_cleanup(std::exchange(t.url, next.release()));
    const auto origin = [](CURLU* url) {
      return std::tuple(url_part(url, CURLUPART_SCHEME), url_part(url, CURLUPART_HOST),
                        url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT));
    };
    if (origin(t.url) != origin(t.first_url)) t.credentials_dropped = true;
    long code = t.redirect_code;
    if (t.method == Method::post && (code == 301 || code == 302 || code == 303)) t.method = Method::get;
    t.header_block.clear();
    t.block_has_location = false;
    t.redirecting = false;
    t.body_bytes = 0;
    start_hop(t);
  }

  CURLcode configure(TransferState& t) {
    CURL* easy = t.easy;
    const ClientCore& client = *t.client;
    for (const Header& header : t.request.headers) {
      if (t.credentials_dropped && is_credential(header.name)) continue;
      t.header_list = append(t.header_list, fmt::format("{}: {}", header.name, header.value));
    }
    t.header_list = append(t.header_list, "Expect:");  // send bodies at once

    CURLcode result = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (result == CURLE_OK) result = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_CURLU, t.url);
    set(CURLOPT_SHARE, client.pool->share);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_ACCEPT_ENCODING, "gzip");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (client.environment.ca_file || client.environment.ca_dir) {
      set(CURLOPT_CAINFO, client.environment.ca_file ? client.environment.ca_file->c_str() : nullptr);
      set(CURLOPT_CAPATH, client.environment.ca_dir ? client.environment.ca_dir->c_str() : nullptr);
    }
    // The proxy was chosen here, no_proxy included: libcurl reads neither variable itself.
    set(CURLOPT_PROXY, t.proxy.c_str());
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HTTPHEADER, t.header_list);
    set(CURLOPT_HEADERFUNCTION, &libcurl_callback<take_header_line>);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &libcurl_callback<take_body_bytes>);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_ERRORBUFFER, t.error_text);
    if (t.method == Method::post) {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
      set(CURLOPT_POSTFIELDS, t.request.body.data());
    }
    out_of_memory_if(result == CURLE_OUT_OF_MEMORY);
    return result;
  }

  // The hop is over: the next one starts after a redirect; otherwise the
  // waiting task is told how the transfer ended.
  void finish(TransferState& t, CURLcode code) {
    const bool failed = t.own_failure || t.memory_ran_out;
    if (t.redirecting && code == CURLE_OK && !failed) {
      char* target = nullptr;
      if (curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) {
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.redirect_code);
        return follow(t, target);
      }
    }
    if (code == CURLE_OK && !failed && !t.published) publish_headers(t);
    if (code != CURLE_OK && !failed) {
      out_of_memory_if(code == CURLE_OUT_OF_MEMORY);
      const std::string_view detail = t.error_text[0] != '\0' ? std::string_view(t.error_text) : curl_easy_strerror(code);
      t.own_failure = t.published ? Error::body(detail) : Error::send(t.request.url, detail);
    }
    conclude(t);
  }

  // Tells the waiting task how `t` ended and lets the transfer go. Needs no
  // memory: the failure for memory running out was made with the transfer.
  void conclude(TransferState& t) noexcept {
    if (std::exchange(t.concluded, true)) return;
    {
      std::lock_guard lock(t.mutex);
      if (t.own_failure) t.failure = std::move(t.own_failure);
      else if (t.memory_ran_out) t.failure = std::move(t.published ? t.exhausted_reading : t.exhausted_sending);
      else t.ended = true;
      t.wake_locked();
    }
    detach(t);
    active_.erase(&t);  // may drop the last reference
  }

  // Ends transfers whose read or total timeout passed; the milliseconds to
  // the next such moment.
  long expire_overdue() noexcept {
    const rt::Instant now = rt::now();
    rt::Clock::duration next = milliseconds(kIdlePollMs);
    for (auto entry = active_.begin(); entry != active_.end();) {
      TransferState& t = *(entry++)->second;  // the next entry first: ending `t` erases its own
      const ClientOptions& options = t.client->options;
      rt::Clock::duration left = rt::Clock::duration::max();
      if (options.read_timeout && !t.held) left = std::min(left, t.last_activity + *options.read_timeout - now);
      if (options.total_timeout) left = std::min(left, t.started + *options.total_timeout - now);
      if (left > rt::Clock::duration::zero()) {
        next = std::min(next, left);
        continue;
      }
      for_transfer(t, [&] {
        t.own_failure = t.published ? Error::body(kTimedOut) : Error::send(t.request.url, kTimedOut);
        finish(t, CURLE_OPERATION_TIMEDOUT);
      });
    }
    return static_cast<long>(std::chrono::ceil<milliseconds>(next).count());
  }

  void detach(TransferState& t) noexcept {
    t.lookup.reset();  // ends a lookup in flight
    if (std::exchange(t.in_multi, false)) curl_multi_remove_handle(multi_, t.easy);
    release_handle(t);
  }

  static void release_handle(TransferState& t) noexcept {
    curl_easy_cleanup(std::exchange(t.easy, nullptr));
    curl_slist_free_all(std::exchange(t.header_list, nullptr));
    curl_slist_free_all(std::exchange(t.resolve_list, nullptr));
  }

  static bool is_credential(std::string_view name) {
    return text::equals_ignoring_ascii_case(name, "authorization") || text::equals_ignoring_ascii_case(name, "cookie");
  }

  CURLM* multi_;
  Resolver resolver_;
  std::mutex mutex_;
  std::vector<Command> queue_;
  std::unordered_map<TransferState*, std::shared_ptr<TransferState>> active_;
  std::vector<ConnectionPool*> pools_to_release_;
  // What posts that found the queue full left behind (see post).
  std::atomic<bool> missed_{false};
  std::array<std::atomic<ConnectionPool*>, 16> parked_pools_{};
  std::thread thread_;
};

TransferThread::TransferThread() : multi_(curl_multi_init()) {}

// Held while libcurl is set up or the thread made.
constinit std::mutex starting;
bool library_ready = false;  // under `starting`
// Never destroyed: the thread runs until the process ends. A child of a fork
// forgets its parent's and starts its own with its first transfer.
constinit std::atomic<TransferThread*> thread_instance{nullptr};

const rt::fork::Part transfer_thread_takes_part_in_forks({
    .prepare = [] () noexcept { starting.lock(); },
    .parent = [] () noexcept { starting.unlock(); },
    .child =
        [] () noexcept {
          thread_instance.store(nullptr, std::memory_order_relaxed);
          starting.unlock();
        },
});

// The running thread, started if need be; the reason when it cannot start.
std::expected<TransferThread*, std::string> running_transfer_thread() {
  if (TransferThread* running = thread_instance.load(std::memory_order_acquire)) [[likely]] return running;
  std::lock_guard lock(starting);
  if (TransferThread* running = thread_instance.load(std::memory_order_acquire)) return running;
  static bool clock_watched = false;
  if (!clock_watched) {
    // Timeouts go by the runtime's time; a test clock that moves must wake the thread.
    rt::testing::on_clock_moved([] {
      if (TransferThread* running = thread_instance.load(std::memory_order_acquire)) running->wake();
    });
    clock_watched = true;
  }
  try {
    auto made = TransferThread::start();
    if (!made) return std::unexpected(std::move(made.error()));
    thread_instance.store(made->release(), std::memory_order_release);
    return thread_instance.load(std::memory_order_relaxed);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {  // c-ares could not be set up
    return std::unexpected(std::string(e.what()));
  }
}

// Only the running thread of this process: none for a transfer that never
// reached it.
TransferThread* transfer_thread() noexcept { return thread_instance.load(std::memory_order_acquire); }

}  // namespace

std::optional<std::string> ensure_library() {
  std::lock_guard lock(starting);
  if (library_ready) return std::nullopt;
  if (const CURLcode init = curl_global_init_mem(CURL_GLOBAL_DEFAULT, &counted::malloc, &counted::free,
                                                 &counted::realloc, &counted::strdup, &counted::calloc);
      init != CURLE_OK) {
    return std::string(curl_easy_strerror(init));
  }
  library_ready = true;
  return std::nullopt;
}

void start_transfer(std::shared_ptr<TransferState> transfer) {
  auto thread = running_transfer_thread();
  if (!thread) {
    std::lock_guard lock(transfer->mutex);
    transfer->failure = Error::send(transfer->request.url, thread.error());
    return;
  }
  (*thread)->submit(Command{Command::Kind::start, std::move(transfer)});
}

void abandon_transfer(std::shared_ptr<TransferState> transfer) noexcept {
  transfer->abandoned.store(true, std::memory_order_release);
  if (TransferThread* thread = transfer_thread()) thread->post(Command{Command::Kind::abandon, std::move(transfer)});
}

void resume_transfer(std::shared_ptr<TransferState> transfer) noexcept {
  transfer->resume_wanted.store(true, std::memory_order_release);
  if (TransferThread* thread = transfer_thread()) thread->post(Command{Command::Kind::resume, std::move(transfer)});
}

void release_pool(ConnectionPool* pool) noexcept {
  if (TransferThread* thread = transfer_thread()) thread->post(Command{Command::Kind::release_pool, nullptr, pool});
}

}  // namespace vorn::http::detail
