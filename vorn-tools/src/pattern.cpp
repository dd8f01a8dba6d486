#include "vorn-tools/src/pattern.hpp"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

namespace vorn::tools {
namespace {

struct CodeRange {
  char32_t low;
  char32_t high;
};

#include "vorn-tools/src/perl_classes.inc"

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr CodeRange kSurrogates{0xD800, 0xDFFF};

// The engine's compiled program may use about two thirds of this budget.
constexpr int64_t kMemoryBudget = 15 << 20;
constexpr int kMaxNesting = 250;

// The ranges not in `ranges` (sorted, disjoint), surrogates left out.
std::vector<CodeRange> complement(std::span<const CodeRange> ranges) {
  std::vector<CodeRange> result;
  char32_t next = 0;
  auto add = [&](char32_t low, char32_t high) {
    // Split around the surrogates, which valid text never holds.
    if (low <= kSurrogates.high && high >= kSurrogates.low) {
      if (low < kSurrogates.low) result.push_back({low, kSurrogates.low - 1});
      if (high > kSurrogates.high) result.push_back({kSurrogates.high + 1, high});
      return;
    }
    result.push_back({low, high});
  };
  for (const CodeRange& range : ranges) {
    if (range.low > next) add(next, range.low - 1);
    next = range.high + 1;
  }
  if (next <= kMaxCodePoint) add(next, kMaxCodePoint);
  return result;
}

// Class items for the engine: "\x{30}-\x{39}\x{5F}...".
std::string class_items(std::span<const CodeRange> ranges) {
  std::string items;
  for (const CodeRange& range : ranges) {
    if (range.low == range.high) {
      fmt::format_to(std::back_inserter(items), "\\x{{{:X}}}", static_cast<std::uint32_t>(range.low));
    } else {
      fmt::format_to(std::back_inserter(items), "\\x{{{:X}}}-\\x{{{:X}}}", static_cast<std::uint32_t>(range.low),
                     static_cast<std::uint32_t>(range.high));
    }
  }
  return items;
}

struct PerlClass {
  std::string items;          // for use inside brackets
  std::string negated_items;  // the complement, for use inside brackets
};

const PerlClass& perl_class(char letter) {
  static const PerlClass digit{class_items(kDigitRanges), class_items(complement(kDigitRanges))};
  static const PerlClass space{class_items(kSpaceRanges), class_items(complement(kSpaceRanges))};
  static const PerlClass word{class_items(kWordRanges), class_items(complement(kWordRanges))};
  switch (letter) {
    case 'd': case 'D': return digit;
    case 's': case 'S': return space;
    default: return word;
  }
}

std::size_t code_point_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Copies a braced argument ("{...}") at `pos`, or else one code point.
std::size_t copy_argument(std::string_view pattern, std::size_t pos, std::string& out) {
  if (pos >= pattern.size()) return pos;
  std::size_t end;
  if (pattern[pos] == '{') {
    end = pattern.find('}', pos);
    end = end == std::string_view::npos ? pattern.size() : end + 1;
  } else {
    end = std::min(pattern.size(), pos + code_point_length(static_cast<unsigned char>(pattern[pos])));
  }
  out.append(pattern.substr(pos, end - pos));
  return end;
}

struct Translation {
  std::string text;
  int nesting = 0;  // the deepest nesting of groups and brackets
};

Translation translate(std::string_view pattern) {
  Translation result;
  std::string& out = result.text;
  out.reserve(pattern.size());
  bool in_class = false;
  std::size_t class_body_start = 0;  // where a "]" would still be a literal
  int depth = 0;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 >= pattern.size()) {
        out.push_back(c);
        ++i;
        continue;
      }
      const char letter = pattern[i + 1];
      switch (letter) {
        case 'd': case 's': case 'w': case 'D': case 'S': case 'W': {
          const bool negated = letter == 'D' || letter == 'S' || letter == 'W';
          const PerlClass& perl = perl_class(letter);
          if (in_class) {
            out.append(negated ? perl.negated_items : perl.items);
          } else {
            out.append(negated ? "[^" : "[");
            out.append(perl.items);
            out.push_back(']');
          }
          i += 2;
          break;
        }
        case 'p': case 'P': case 'x':
          out.append(pattern.substr(i, 2));
          i = copy_argument(pattern, i + 2, out);
          break;
        default:
          out.push_back(c);
          i = copy_argument(pattern, i + 1, out);
          break;
      }
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
        // A POSIX class such as [:alpha:] is copied whole.
        const std::size_t end = pattern.find(":]", i + 2);
        if (end != std::string_view::npos) {
          out.append(pattern.substr(i, end + 2 - i));
          i = end + 2;
          continue;
        }
      }
      if (c == ']' && i != class_body_start) {
        in_class = false;
        --depth;
      }
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      result.nesting = std::max(result.nesting, ++depth);
      out.push_back(c);
      ++i;
      if (i < pattern.size() && pattern[i] == '^') out.push_back(pattern[i++]);
      class_body_start = i;
      continue;
    }
    if (c == '(') {
      result.nesting = std::max(result.nesting, ++depth);
      const std::string_view rest = pattern.substr(i);
      if (rest.starts_with("(?<") && !rest.starts_with("(?<=") && !rest.starts_with("(?<!")) {
        out.append("(?P<");
        i += 3;
        continue;
      }
    } else if (c == ')') {
      depth = std::max(0, depth - 1);
    }
    out.push_back(c);
    ++i;
  }
  return result;
}

// Whether a search of a whole text in multi-line mode finds every line the
// pattern matches alone. Anchors to the ends of the text, and flag groups
// that could turn the multi-line mode off, rule it out.
bool scan_is_sound(std::string_view pattern) {
  if (pattern.find("\\A") != std::string_view::npos || pattern.find("\\z") != std::string_view::npos) return false;
  for (std::size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
    std::size_t j = at + 2;
    while (j < pattern.size() && std::isalpha(static_cast<unsigned char>(pattern[j]))) ++j;
    if (j < pattern.size() && pattern[j] == '-') return false;
  }
  return true;
}

RE2::Options engine_options(bool never_newline) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kMemoryBudget);
  options.set_never_capture(true);
  options.set_never_nl(never_newline);
  return options;
}

}  // namespace

std::string translate_pattern(std::string_view pattern) { return translate(pattern).text; }

ToolResult<LinePattern> LinePattern::compile(std::string_view pattern) {
  Translation translation = translate(pattern);
  if (translation.nesting > kMaxNesting) {
    return tool_error(fmt::format("invalid regex: expression nests more than {} levels deep", kMaxNesting));
  }
  auto line = std::make_unique<RE2>(translation.text, engine_options(false));
  if (!line->ok()) return tool_error(fmt::format("invalid regex: {}", line->error()));
  std::unique_ptr<RE2> scan;
  if (scan_is_sound(pattern)) {
    scan = std::make_unique<RE2>("(?m)" + translation.text, engine_options(true));
    if (!scan->ok()) scan.reset();
  }
  return LinePattern(std::move(line), std::move(scan));
}

LinePattern::LinePattern(std::unique_ptr<RE2> line, std::unique_ptr<RE2> scan)
    : line_(std::move(line)), scan_(std::move(scan)) {}
LinePattern::LinePattern(LinePattern&&) noexcept = default;
LinePattern& LinePattern::operator=(LinePattern&&) noexcept = default;
LinePattern::~LinePattern() = default;

bool LinePattern::matches_line(std::string_view line) const {
  return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *line_);
}

void LinePattern::for_each_matching_line(std::string_view text,
                                         const std::function<bool(std::uint64_t, std::string_view)>& on_line) const {
  const char* const data = text.data();
  const std::size_t size = text.size();
  // Carriage returns change where lines end for the line test but not for the
  // multi-line search, so such texts are tested line by line.
  if (!scan_ || std::memchr(data, '\r', size) != nullptr) {
    std::uint64_t number = 0;
    std::size_t pos = 0;
    while (pos < size) {
      const void* found = std::memchr(data + pos, '\n', size - pos);
      const std::size_t newline = found ? static_cast<const char*>(found) - data : size;
      std::size_t end = newline;
      if (found && end > pos && data[end - 1] == '\r') --end;
      ++number;
      const std::string_view line(data + pos, end - pos);
      if (matches_line(line) && !on_line(number, line)) return;
      pos = newline + 1;
    }
    return;
  }

  const re2::StringPiece whole(data, size);
  std::uint64_t number = 1;    // the number of the line starting at `counted`
  std::size_t counted = 0;
  std::size_t pos = 0;
  while (pos < size) {
    re2::StringPiece match;
    if (!scan_->Match(whole, pos, size, RE2::UNANCHORED, &match, 1)) return;
    const std::size_t start = static_cast<std::size_t>(match.data() - data);
    const void* previous = start > pos ? ::memrchr(data + pos, '\n', start - pos) : nullptr;
    const std::size_t line_start = previous ? static_cast<const char*>(previous) - data + 1 : pos;
    if (line_start >= size) return;  // an empty match after the final line feed
    const void* next = std::memchr(data + start, '\n', size - start);
    const std::size_t line_end = next ? static_cast<const char*>(next) - data : size;
    number += static_cast<std::uint64_t>(std::count(data + counted, data + line_start, '\n'));
    counted = line_start;
    const std::string_view line(data + line_start, line_end - line_start);
    if (matches_line(line) && !on_line(number, line)) return;
    pos = line_end + 1;
  }
}

}  // namespace vorn::tools
