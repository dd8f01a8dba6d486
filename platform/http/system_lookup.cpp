#include "platform/http/system_lookup.hpp"

#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/http/counted_memory.hpp"
#include "platform/runtime/fork.hpp"
#include "platform/runtime/thread_start.hpp"
#include "platform/text/os_error.hpp"

namespace vorn::http::detail {

struct LookupPool {
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::shared_ptr<SystemLookup>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;  // threads waiting for work
};

namespace {

// Never destroyed: its threads may be inside getaddrinfo while the process
// exits. Made by the transfer thread, the only thread that starts lookups; a
// child of a fork forgets its parent's, whose threads it does not have.
constinit std::atomic<LookupPool*> current_pool{nullptr};

LookupPool& pool() {
  if (LookupPool* made = current_pool.load(std::memory_order_acquire)) return *made;
  auto* made = new LookupPool();
  current_pool.store(made, std::memory_order_release);
  return *made;
}

const rt::fork::Part pool_takes_part_in_forks({
    .child = [] () noexcept { current_pool.store(nullptr, std::memory_order_relaxed); },
});

[[noreturn]] void serve(LookupPool& p) {
  for (;;) {
    std::shared_ptr<SystemLookup> lookup;
    {
      std::unique_lock lock(p.mutex);
      ++p.idle;
      p.work.wait(lock, [&] { return !p.queue.empty(); });
      --p.idle;
      lookup = std::move(p.queue.front());
      p.queue.pop_front();
    }
    lookup->run();
  }
}

Resolved resolve(const std::string& host) noexcept {
  Resolved resolved;
  const bool exhausted = ran_out_of_memory([&] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    const int error = errno;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    if (status == EAI_MEMORY) {
      resolved.out_of_memory = true;
    } else if (status == EAI_SYSTEM) {
      resolved.failure = text::os_error_text(error);
    } else if (status != 0) {
      resolved.failure = ::gai_strerror(status);
    } else {
      for (const addrinfo* node = found; node != nullptr; node = node->ai_next) {
        add_address(resolved.addresses, node->ai_addr);
      }
      if (resolved.addresses.empty()) resolved.failure = "no address";
    }
  });
  return exhausted ? Resolved::exhausted() : std::move(resolved);
}

}  // namespace

AnswerSignal::AnswerSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

AnswerSignal::~AnswerSignal() { ::close(fd_); }

void AnswerSignal::raise() noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof(one));  // full only when raised already
}

void AnswerSignal::clear() noexcept {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(fd_, &count, sizeof(count));  // nothing to read when not raised
}

std::optional<Resolved> SystemLookup::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(answer_, std::nullopt);
}

void SystemLookup::drop() noexcept {
  {
    std::lock_guard lock(mutex_);
    dropped_ = true;
  }
  // Withdrawn from the queue, if no thread took it yet: a stalled pool then
  // holds no dropped lookups.
  if (pool_ == nullptr) return;
  LookupPool& p = *pool_;
  std::lock_guard lock(p.mutex);
  std::erase_if(p.queue, [this](const std::shared_ptr<SystemLookup>& queued) { return queued.get() == this; });
}

void SystemLookup::run() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (dropped_) return;
  }
  Resolved answer = resolve(host_);
  {
    std::lock_guard lock(mutex_);
    if (dropped_) return;
    answer_ = std::move(answer);
  }
  signal_->raise();
}

std::shared_ptr<SystemLookup> look_up_with_system(std::string host, std::shared_ptr<AnswerSignal> signal) {
  auto lookup = std::make_shared<SystemLookup>(std::move(host), std::move(signal));
  LookupPool& p = pool();
  std::lock_guard lock(p.mutex);
  p.queue.push_back(lookup);
  lookup->pool_ = &p;
  // Lookups waiting beyond the idle threads get a thread of their own, up to the cap.
  if (p.queue.size() > p.idle && p.threads < kSystemLookupThreads) {
    auto started = rt::start_thread("vorn-resolve", [&p] { serve(p); });
    if (started) {
      started->detach();
      ++p.threads;
    } else if (p.threads == 0) {
      // With a thread already, the lookup waits for it; with none, it cannot run.
      p.queue.pop_back();
      lookup->pool_ = nullptr;
      throw std::system_error(started.error().code, std::generic_category(), rt::ThreadStartError::kPrefix);
    }
  }
  p.work.notify_one();
  return lookup;
}

}  // namespace vorn::http::detail
