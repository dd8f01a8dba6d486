/*
 * Reads proxy and trust-root settings through a Lookup (the no-argument form wraps getenv) and
 * decides whether a host goes past the proxy. bypasses_proxy splits the no_proxy text on commas,
 * spaces and tabs and hands each entry to entry_matches. When the host parses as an address,
 * entry_matches compares address bits up to a prefix length; otherwise it compares lowercased
 * names by suffix at a dot. proxy_for only picks one of the two stored proxy strings.
 */
#include "platform/http/environment.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/text/ascii.hpp"

namespace vorn::http {
namespace {

// An empty value falls through to the next name, so an empty http_proxy does not hide HTTP_PROXY.
std::string first_set(const Lookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = lookup(name); value && !value->empty()) return *value;
  }
  return {};
}

std::optional<std::string> non_empty(const Lookup& lookup, const char* name) {
  auto value = lookup(name);
  // An empty value counts as unset, so an empty SSL_CERT_FILE acts as if absent.
  if (value && value->empty()) value.reset();
  return value;
}

// An address in network order: 4 or 16 bytes, none when `text` is no address.
std::string address_bytes(std::string_view text) {
  // Brackets are stripped so "[::1]" parses as IPv6, and inet_pton needs the NUL-ended copy made
  // next.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  const std::string nul_ended(text);
  unsigned char bytes[sizeof(in6_addr)];
  if (inet_pton(AF_INET, nul_ended.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 4);
  if (inet_pton(AF_INET6, nul_ended.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 16);
  return {};
}

bool entry_matches(std::string_view entry, const std::string& host, const std::string& host_address) {
  if (!host_address.empty()) {
    const std::size_t slash = entry.find('/');
    const std::string network = address_bytes(entry.substr(0, slash));
    // A name entry gives no bytes, and an IPv4 entry never matches an IPv6 host, since the sizes
    // differ.
    if (network.size() != host_address.size()) return false;
    std::size_t bits = network.size() * 8;
    if (slash != std::string_view::npos) {
      const std::string_view length = entry.substr(slash + 1);
      if (length.empty() || length.size() > 3 || length.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
      }
      bits = std::min<std::size_t>(bits, std::stoul(std::string(length)));
    }
    for (std::size_t bit = 0; bit < bits; ++bit) {
      const unsigned mask = 0x80u >> (bit % 8);
      if ((network[bit / 8] & mask) != (host_address[bit / 8] & mask)) return false;
    }
    return true;
  }
  while (entry.starts_with('.')) entry.remove_prefix(1);
  while (entry.ends_with('.')) entry.remove_suffix(1);
  // An entry of only dots names nothing.
  if (entry.empty()) return false;
  const std::string name = text::ascii_lowercase(entry);
  return host == name || (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.');
}

}  // namespace

bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
  const std::string host_address = address_bytes(host);
  std::string name = text::ascii_lowercase(host);
  while (name.ends_with('.')) name.pop_back();
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    // Adjacent separators give empty entries, which are skipped below.
    const std::size_t end = std::min(no_proxy.find_first_of(", \t", at), no_proxy.size());
    const std::string_view entry = no_proxy.substr(at, end - at);
    at = end + 1;
    if (entry == "*") return true;
    if (!entry.empty() && entry_matches(entry, name, host_address)) return true;
  }
  return false;
}

EnvironmentSettings read_environment(const Lookup& lookup) {
  EnvironmentSettings settings;
  settings.http_proxy = first_set(lookup, {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  settings.https_proxy = first_set(lookup, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  settings.no_proxy = first_set(lookup, {"no_proxy", "NO_PROXY"});
  settings.ca_file = non_empty(lookup, "SSL_CERT_FILE");
  settings.ca_dir = non_empty(lookup, "SSL_CERT_DIR");
  return settings;
}

EnvironmentSettings read_environment() {
  return read_environment([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

std::string_view proxy_for(const EnvironmentSettings& settings, std::string_view scheme) {
  return scheme == "https" ? settings.https_proxy : settings.http_proxy;
}

}  // namespace vorn::http
