/*
 * Maps each host to its addresses and an expiry kLifetime after insertion. find treats an expiry
 * at or before now as absent, and insert drops every expired entry before storing or replacing the
 * host's.
 */
#include "platform/http/name_cache.hpp"

namespace vorn::http::detail {

const std::vector<std::string>* NameCache::find(const std::string& host, rt::Instant now) const {
  const auto known = names_.find(host);
  if (known == names_.end() || known->second.expires <= now) return nullptr;
  return &known->second.addresses;
}

void NameCache::insert(const std::string& host, const std::vector<std::string>& addresses, rt::Instant now) {
  Entry entry{addresses, now + kLifetime};
  std::erase_if(names_, [&](const auto& name) { return name.second.expires <= now; });
  names_[host] = std::move(entry);
}

}  // namespace vorn::http::detail
