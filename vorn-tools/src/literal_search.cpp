#include "vorn-tools/src/literal_search.hpp"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorn::tools {
namespace {

using Block = unsigned char __attribute__((vector_size(16)));

constexpr bool is_lower_ascii_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }

// The bit that upper-case ASCII letters lack, for needle bytes that are letters.
constexpr unsigned char case_bit(unsigned char c) { return is_lower_ascii_letter(c) ? 0x20 : 0; }

bool equal_ignoring_case(const unsigned char* text, const unsigned char* needle, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if ((text[i] | case_bit(needle[i])) != needle[i]) return false;
  }
  return true;
}

Block load(const unsigned char* at) {
  Block block;
  std::memcpy(&block, at, sizeof block);
  return block;
}

Block splat(unsigned char c) { return Block{} + c; }

// Compares the needle's first and last bytes against sixteen positions at a
// time and checks the whole needle only where both agree.
std::size_t find_ignoring_case(std::string_view haystack, std::size_t from, std::string_view needle) {
  const auto* text = reinterpret_cast<const unsigned char*>(haystack.data());
  const auto* wanted = reinterpret_cast<const unsigned char*>(needle.data());
  const std::size_t size = haystack.size();
  const std::size_t last = needle.size() - 1;
  if (size < needle.size()) return std::string_view::npos;
  const std::size_t end = size - needle.size();  // the last possible start
  const Block first_byte = splat(wanted[0]);
  const Block last_byte = splat(wanted[last]);
  const Block first_fold = splat(case_bit(wanted[0]));
  const Block last_fold = splat(case_bit(wanted[last]));
  std::size_t at = from;
  for (; at + 16 <= end + 1; at += 16) {
    const Block hits = ((load(text + at) | first_fold) == first_byte) & ((load(text + at + last) | last_fold) == last_byte);
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (std::size_t lane = 0; lane < 16; ++lane) {
      if (hits[lane] != 0 &&
          equal_ignoring_case(text + at + lane, wanted, needle.size())) {
        return at + lane;
      }
    }
  }
  for (; at <= end; ++at) {
    if (equal_ignoring_case(text + at, wanted, needle.size())) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t count_line_feeds(std::string_view text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const Block line_feed = splat('\n');
  std::size_t count = 0;
  std::size_t at = 0;
  // Each lane counts down by one per line feed (a match is all ones); 255
  // blocks at most before the lanes are added up, so no lane wraps.
  while (at + 16 <= size) {
    Block lanes{};
    const std::size_t blocks = std::min<std::size_t>((size - at) / 16, 255);
    for (std::size_t i = 0; i < blocks; ++i, at += 16) lanes -= static_cast<Block>(load(data + at) == line_feed);
    for (std::size_t lane = 0; lane < 16; ++lane) count += lanes[lane];
  }
  for (; at < size; ++at) count += data[at] == '\n';
  return count;
}

std::size_t find_literal(std::string_view haystack, std::size_t from, std::string_view needle,
                         bool ignore_ascii_case) {
  if (from > haystack.size()) return std::string_view::npos;
  if (ignore_ascii_case) return find_ignoring_case(haystack, from, needle);
  const void* found = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - haystack.data()) : std::string_view::npos;
}

}  // namespace vorn::tools
