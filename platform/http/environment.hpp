#pragma once
// What the environment says about the network when a client is built: the
// proxies and the trust roots.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::http {

struct EnvironmentSettings {
  std::string http_proxy;   // for http URLs; empty: none
  std::string https_proxy;  // for https URLs; empty: none
  std::string no_proxy;     // hosts reached directly, as the no_proxy variable lists them
  // Trust roots: when either is set, these alone; when both are empty, the
  // system's store.
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
};

// The value of an environment variable, or nothing when it is unset.
using Lookup = std::function<std::optional<std::string>(const char* name)>;

// Proxies: for http URLs the first non-empty of http_proxy, HTTP_PROXY,
// all_proxy, ALL_PROXY; for https URLs the same with https_proxy and
// HTTPS_PROXY; exceptions from no_proxy, else NO_PROXY. Trust roots from
// SSL_CERT_FILE and SSL_CERT_DIR (empty values count as unset).
EnvironmentSettings read_environment(const Lookup& lookup);

// The same from the process environment.
EnvironmentSettings read_environment();

// The proxy for a URL of `scheme` ("http" or "https"), empty for none.
std::string_view proxy_for(const EnvironmentSettings& settings, std::string_view scheme);

// Whether no_proxy sends requests to `host` (a name, or an address with or
// without brackets) past the proxy: "*" names every host; otherwise each
// entry, separated by commas or blanks, matches the host itself and, for a
// name, every name below it (a leading "." changes nothing), any ASCII case;
// an address entry may carry a prefix length ("10.0.0.0/8", "fd00::/8").
bool bypasses_proxy(std::string_view no_proxy, std::string_view host);

}  // namespace vorn::http
