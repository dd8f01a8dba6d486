#pragma once
// The names a client's transfers looked up, each kept for a while so that the
// next transfers to the same host need no lookup. Only the transfer thread
// uses it.

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime/runtime.hpp"

namespace vorn::http::detail {

class NameCache {
 public:
  // How long a name found is used before it is looked up again.
  static constexpr std::chrono::seconds kLifetime{60};

  // The addresses of `host`, when they were found less than kLifetime before `now`.
  const std::vector<std::string>* find(const std::string& host, rt::Instant now) const;
  // Keeps the addresses found for `host` at `now`. Names that expired by then
  // are dropped, so the cache holds only the names of the last kLifetime.
  void insert(const std::string& host, const std::vector<std::string>& addresses, rt::Instant now);
  std::size_t size() const { return names_.size(); }

 private:
  struct Entry {
    std::vector<std::string> addresses;
    rt::Instant expires;
  };
  std::unordered_map<std::string, Entry> names_;
};

}  // namespace vorn::http::detail
