/*
 * Owns one descriptor and closes it at most once; a negative value means none, and a moved-from
 * owner holds -1.
 */
#pragma once
// An owned file descriptor, closed when the owner goes away.

#include <unistd.h>

#include <utility>

namespace vorn::process {

class OwnedFd {
 public:
  OwnedFd() noexcept = default;
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Takes its argument by value and swaps, so the descriptor held before closes when that argument
  // is destroyed.
  OwnedFd& operator=(OwnedFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace vorn::process
