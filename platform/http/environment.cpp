#include "platform/http/environment.hpp"

#include <cstdlib>
#include <initializer_list>

namespace vorn::http {
namespace {

std::string first_set(const Lookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = lookup(name); value && !value->empty()) return *value;
  }
  return {};
}

std::optional<std::string> non_empty(const Lookup& lookup, const char* name) {
  auto value = lookup(name);
  if (value && value->empty()) value.reset();
  return value;
}

}  // namespace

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
