// Fuzz target for the URL host parser, in libFuzzer's form;
// platform/fuzz/standalone_driver.cpp runs it without libFuzzer.
//
// The checks: a host is never empty and holds no byte a host serialises
// without escaping (controls, spaces, "/", "?", "#", "@"); and a host found
// in an http or https URL is a fixed point: "http://{host}/" gives it again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/ascii.hpp"
#include "vorn-core/src/url_host.hpp"

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view input, const std::string& host) {
  std::fprintf(stderr, "url_host fuzz: %.*s\ninput (%zu bytes): %.*s\nhost: %s\n", static_cast<int>(what.size()),
               what.data(), input.size(), static_cast<int>(input.size()), input.data(), host.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto host = vorn::core::url_host(url);
  if (!host) return 0;
  if (host->empty()) fail("empty host", url, *host);
  for (const char c : *host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '/' || c == '?' || c == '#' || c == '@') fail("unescaped byte", url, *host);
  }
  using vorn::text::starts_with_ignoring_ascii_case;
  if (starts_with_ignoring_ascii_case(url, "http://") || starts_with_ignoring_ascii_case(url, "https://")) {
    const auto again = vorn::core::url_host("http://" + *host + "/");
    if (again != host) fail("host is no fixed point", url, again.value_or("<none>"));
  }
  return 0;
}
