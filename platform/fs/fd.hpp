/*
 * Holds one descriptor, -1 for none, and closes it on destruction; moving leaves the source at -1,
 * so only one owner ever closes it.
 */
#pragma once
// An owned file descriptor, closed when the owner goes away.

#include <unistd.h>

#include <utility>

namespace vorn::fs {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Taken by value: the old descriptor ends up in `other` and is closed there.
  UniqueFd& operator=(UniqueFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace vorn::fs
