#pragma once
// Lookups through the system's resolver, getaddrinfo, which follows the hosts
// line of nsswitch.conf: besides the hosts file and DNS, whatever else the
// machine knows names by (mDNS, a directory service, any NSS module). The
// resolver asks it for the names c-ares does not find.
//
// getaddrinfo blocks and cannot be interrupted, so lookups run on a few
// threads of their own ("vorn-resolve", started as they are needed, never
// more than kSystemLookupThreads). A lookup dropped before a thread takes it
// never runs; one dropped while it runs is left to end there and its answer
// is thrown away. Nothing ever waits for one, and however many stall, they
// hold no more threads than that.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http/resolver.hpp"

namespace vorn::http::detail {

inline constexpr std::size_t kSystemLookupThreads = 4;

// Tells the thread that started lookups that an answer is in: an eventfd
// that it polls. Any thread may raise it.
class AnswerSignal {
 public:
  // Throws std::system_error when the process has no descriptor left.
  AnswerSignal();
  ~AnswerSignal();
  AnswerSignal(const AnswerSignal&) = delete;
  AnswerSignal& operator=(const AnswerSignal&) = delete;

  int fd() const noexcept { return fd_; }
  void raise() noexcept;
  // Before looking for answers: one that comes in afterwards raises it again.
  void clear() noexcept;

 private:
  int fd_;
};

struct LookupPool;

class SystemLookup {
 public:
  SystemLookup(std::string host, std::shared_ptr<AnswerSignal> signal)
      : host_(std::move(host)), signal_(std::move(signal)) {}

  // The answer, once it is in; only the first call has it.
  std::optional<Resolved> take();
  // Gives the lookup up; its answer, if one comes, is thrown away.
  void drop() noexcept;

  // On a lookup thread: looks the name up, unless the lookup was dropped.
  void run() noexcept;

 private:
  friend std::shared_ptr<SystemLookup> look_up_with_system(std::string, std::shared_ptr<AnswerSignal>);

  const std::string host_;
  const std::shared_ptr<AnswerSignal> signal_;
  LookupPool* pool_ = nullptr;  // the pool it was queued in
  std::mutex mutex_;
  bool dropped_ = false;
  std::optional<Resolved> answer_;
};

// Queues a lookup of `host`, whose answer raises `signal`. Throws
// std::bad_alloc, or std::system_error when not even one thread can run it.
std::shared_ptr<SystemLookup> look_up_with_system(std::string host, std::shared_ptr<AnswerSignal> signal);

}  // namespace vorn::http::detail
