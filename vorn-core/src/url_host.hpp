#pragma once
// The host of a URL as a WHATWG URL parser serialises it, for the host tests
// of endpoints. Covered: the scheme, the authority of special schemes (http,
// https, ws, wss, ftp, file: slashes and backslashes alike, user information
// dropped, the port checked), percent-decoding and ASCII lower-casing of
// domains, the IPv4 number forms ("0x7f.1" is 127.0.0.1), bracketed IPv6
// addresses, and opaque hosts of other schemes written "scheme://host".
//
// A text that is no absolute URL ("localhost:11434" is the scheme
// "localhost" with a path and no host), a URL without a host, and a domain
// holding non-ASCII characters (which would need IDNA mapping) give nothing.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::core {

std::optional<std::string> url_host(std::string_view url);

}  // namespace vorn::core
