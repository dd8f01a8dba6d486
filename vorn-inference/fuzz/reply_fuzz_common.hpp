#pragma once
// Shared by the reply readers' fuzz targets: failing loudly, and cutting an
// input into pieces at points the input itself chooses.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/error_chain.hpp"

namespace vorn::inference::fuzz {

[[noreturn]] inline void fail(const char* target, std::string_view what, std::string_view input,
                              const std::string& detail) {
  std::fprintf(stderr, "%s fuzz: %.*s\ninput (%zu bytes): %.*s\n%s\n", target, static_cast<int>(what.size()),
               what.data(), input.size(), static_cast<int>(input.size()), input.data(), detail.c_str());
  std::abort();
}

// The input cut into pieces: the lengths come from a simple hash of the
// input, so each input replays the same cuts, and they land inside lines,
// code points and CR LF pairs alike.
inline std::vector<std::string_view> pieces(std::string_view input) {
  std::vector<std::string_view> out;
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ input.size();
  for (unsigned char byte : input) state = (state ^ byte) * 0x100000001B3ull;
  while (!input.empty()) {
    state ^= state >> 29;
    state *= 0xBF58476D1CE4E5B9ull;
    const std::size_t length = std::min<std::size_t>(input.size(), 1 + state % 7);
    out.push_back(input.substr(0, length));
    input.remove_prefix(length);
  }
  return out;
}

// Feeds `body` to `reader` in pieces and checks that its verdict is the
// whole body's: both succeed, or both fail with the same text. True when
// both succeeded.
template <class Reader, class T>
bool agrees_with_whole(const char* target, std::string_view body, Reader& reader,
                       const std::expected<T, core::ErrorChain>& whole) {
  for (std::string_view piece : pieces(body)) reader.feed(piece);
  auto judged = reader.finish();
  if (judged.has_value() != whole.has_value()) fail(target, "pieces and whole body disagree", body, "");
  if (!judged && judged.error().display() != whole.error().display()) {
    fail(target, "pieces fail differently", body, judged.error().display() + " / " + whole.error().display());
  }
  return judged.has_value();
}

}  // namespace vorn::inference::fuzz
