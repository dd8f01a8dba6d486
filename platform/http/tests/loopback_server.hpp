#pragma once
// A scripted HTTP server on 127.0.0.1 for the client's tests: each accepted
// connection runs the handler on a thread of its own with the request's head
// already read; the connection closes when the handler returns. And name
// servers that the client's lookups use while they live: one that is absent,
// one that never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http/resolver.hpp"

namespace vorn::http::testing {

class LoopbackServer {
 public:
  using Handler = std::function<void(int fd, const std::string& head)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    // Joined outside the lock: a connection that is still reading its head
    // takes the lock to record it.
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (std::thread& connection : connections) connection.join();
    ::close(listener_);
  }

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // The head of the latest request read.
  std::string last_head() const {
    std::lock_guard lock(mutex_);
    return last_head_;
  }

  // Writes all of `bytes`; false when the peer is gone.
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Whether the peer closes the connection within `limit`.
  static bool peer_closes(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char scratch[512];
    while (std::chrono::steady_clock::now() < until) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 20) > 0) {
        const ssize_t got = ::recv(fd, scratch, sizeof(scratch), 0);
        if (got <= 0) return true;
      }
    }
    return false;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++accepted_;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] {
        std::string head;
        char buffer[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
          if (got <= 0) break;
          head.append(buffer, static_cast<std::size_t>(got));
        }
        {
          std::lock_guard lock(mutex_);
          last_head_ = head;
        }
        handler_(fd, head);
        ::close(fd);
      });
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::string last_head_;
};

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
    detail::testing::set_name_servers("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  }
  ~AbsentNameServer() { detail::testing::set_name_servers(std::nullopt); }
  AbsentNameServer(const AbsentNameServer&) = delete;
  AbsentNameServer& operator=(const AbsentNameServer&) = delete;
};

// A name server that takes every query and never answers.
class SilentNameServer {
 public:
  SilentNameServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot bind a UDP socket on 127.0.0.1");
    }
    detail::testing::set_name_servers("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  }
  ~SilentNameServer() {
    detail::testing::set_name_servers(std::nullopt);
    ::close(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace vorn::http::testing
