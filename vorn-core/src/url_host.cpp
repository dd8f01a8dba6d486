/*
 * Extracts and serialises the host of a URL in a fixed sequence of passes. clean_input strips
 * control bytes, then url_host reads the scheme and authority, drops user information and checks
 * the port. It hands the host text to special_host for the six special schemes and to opaque_host
 * for any other scheme. special_host percent-decodes, refuses non-ASCII and forbidden bytes,
 * lower-cases, and sends a domain whose last label is numeric through ipv4_host. Both paths send
 * bracketed text to ipv6_host. Every refusal along the way yields nullopt.
 */
#include "vorn-core/src/url_host.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/text/ascii.hpp"

namespace vorn::core {

namespace {

// Leading and trailing C0 controls and spaces are removed, tabs and line
// breaks anywhere.
std::string clean_input(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_forbidden_host_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two hex digits after it to be decoded: "%41" becomes 4*16+1 = 65, 'A', which
    // special_host then lower-cases. A lone or malformed '%' is copied as is, and the
    // forbidden-domain check then refuses it.
    if (text[i] == '%' && i + 2 < text.size() && text::is_hex_digit(text[i + 1]) && text::is_hex_digit(text[i + 2])) {
      out += static_cast<char>(text::hex_digit_value(text[i + 1]) * 16 + text::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> ipv6_host(std::string_view inside) {
  const std::string address(inside);
  in6_addr parsed{};
  // inet_pton needs a NUL-terminated string, hence the copy. Reprinting through inet_ntop gives
  // the compressed form, so "[0:0::1]" comes out as "[::1]".
  if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return std::nullopt;
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, &parsed, text, sizeof text) == nullptr) return std::nullopt;
  return "[" + std::string(text) + "]";
}

// One part of an IPv4 address in the URL standard's forms: "0x" hexadecimal,
// a leading "0" octal, else decimal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // Empty parts, as in "1..2", make the whole host fail as an address.
  if (part.empty()) return std::nullopt;
  unsigned base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  // A bare "0x" counts as zero. A lone "0" is shorter than two bytes, so it stays decimal.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const bool valid = base == 16 ? text::is_hex_digit(c) : base == 8 ? (c >= '0' && c <= '7') : text::is_ascii_digit(c);
    if (!valid) return std::nullopt;
    // hex_digit_value serves all three bases, because the check above has already limited c to the
    // base's digits.
    value = value * base + static_cast<unsigned>(text::hex_digit_value(c));
    if (value > 0xFFFFFFFFULL) value = 0x100000000ULL;  // too large either way; stay bounded
  }
  return value;
}

// Every dot splits, and empty pieces are kept: "a..b." gives "a", "", "b", "". Empty text gives
// one empty part, so back() is always valid.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Whether the domain's last label is a number, which makes it an IPv4 address.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, so "127.0.0.1." still counts as numeric. A domain that is only
  // "." has no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && text::is_ascii_digit(c);
    if (digits) return true;
  }
  // Only the hexadecimal form parses without being all digits.
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_host(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // One trailing dot is dropped here as well. More than four parts cannot be an address.
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  // Every part but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills every byte the others leave. For "0x7f.1" there are two numbers, so the
  // limit is 2^24, and the address is 1 + (127 << 24), which prints as 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24 & 0xFF) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<std::string> special_host(std::string_view input) {
  // "[" alone fails the closing test. "[]" reaches ipv6_host with empty text, which inet_pton
  // refuses.
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return ipv6_host(input.substr(1, input.size() - 2));
  }
  std::string domain = percent_decode(input);
  for (char& c : domain) {
    // The non-ASCII test comes after decoding, so "%C3%A9" is refused just as a raw byte would be.
    // No IDNA mapping is done.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (is_forbidden_domain_point(c)) return std::nullopt;
    c = text::ascii_lower(c);
  }
  if (domain.empty()) return std::nullopt;
  if (ends_in_number(domain)) return ipv4_host(domain);
  return domain;
}

// Opaque hosts are neither percent-decoded nor lower-cased, and '%' is allowed in them.
std::optional<std::string> opaque_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return ipv6_host(input.substr(1, input.size() - 2));
  }
  std::string host;
  host.reserve(input.size());
  for (char c : input) {
    if (is_forbidden_host_point(c)) return std::nullopt;
    // C0 controls and bytes past ASCII are serialised percent-encoded.
    const auto byte = static_cast<unsigned char>(c);
    // A byte such as 0xE9 becomes "%E9". '\0', tab and line breaks never get here, because they
    // are forbidden outright.
    if (byte <= 0x1F || byte >= 0x7F) {
      constexpr char kHex[] = "0123456789ABCDEF";
      host += '%';
      host += kHex[byte >> 4];
      host += kHex[byte & 0x0F];
    } else {
      host += c;
    }
  }
  return host;
}

bool valid_port(std::string_view port) {
  std::uint64_t value = 0;
  for (char c : port) {
    if (!text::is_ascii_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> url_host(std::string_view raw) {
  const std::string url = clean_input(raw);
  std::string_view rest = url;
  // A scheme must start with an ASCII letter and end at the first byte that is not alphanumeric or
  // '+', '-' or '.'. A text with no colon after it, such as "example.com", is no absolute URL.
  if (rest.empty() || !text::is_ascii_alpha(rest.front())) return std::nullopt;
  std::size_t colon = 1;
  while (colon < rest.size() &&
         (text::is_ascii_alnum(rest[colon]) || rest[colon] == '+' || rest[colon] == '-' || rest[colon] == '.')) {
    ++colon;
  }
  if (colon >= rest.size() || rest[colon] != ':') return std::nullopt;
  const std::string scheme = text::ascii_lowercase(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  const bool special = is_special(scheme);
  // Any run of slashes and backslashes is skipped, so "http:\\h" and "http:h" both give h.
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else {
    // Other schemes need "//" for a host. That is why "localhost:11434" is refused here.
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
  }
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
         !(special && rest[end] == '\\')) {
    ++end;
  }
  std::string_view authority = rest.substr(0, end);
  // The last '@' ends the user information, so "a@b@c" has the host c.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The host ends at a colon outside brackets.
  std::size_t host_end = 0;
  bool in_brackets = false;
  while (host_end < authority.size()) {
    const char c = authority[host_end];
    // Inside brackets, the colons of an IPv6 address do not end the host.
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) break;
    ++host_end;
  }
  const std::string_view host = authority.substr(0, host_end);
  // A bad port refuses the whole URL, not just the port.
  if (host_end < authority.size() && !valid_port(authority.substr(host_end + 1))) return std::nullopt;
  // A file URL naming localhost has the empty host.
  if (host.empty() || (scheme == "file" && host == "localhost")) return std::nullopt;
  return special ? special_host(host) : opaque_host(host);
}

}  // namespace vorn::core
