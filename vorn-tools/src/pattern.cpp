#include "vorn-tools/src/pattern.hpp"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "vorn-tools/src/literal_search.hpp"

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

// Whether a flag group anywhere in the pattern turns on case-insensitivity.
bool sets_case_insensitive(std::string_view pattern) {
  for (std::size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
    for (std::size_t j = at + 2; j < pattern.size() && pattern[j] != ')' && pattern[j] != ':'; ++j) {
      if (pattern[j] == 'i') return true;
    }
  }
  return false;
}

// The position after the escape at `pos` (a backslash not followed by
// punctuation) and its argument: "\x41", "\x{41}", "\pL", "\p{Greek}", "\123".
std::size_t skip_escape(std::string_view pattern, std::size_t pos) {
  std::size_t i = pos + 1;
  if (i >= pattern.size()) return i;
  const char letter = pattern[i++];
  auto skip_braced = [&] {
    const std::size_t close = pattern.find('}', i);
    return close == std::string_view::npos ? pattern.size() : close + 1;
  };
  if (letter == 'x') {
    if (i < pattern.size() && pattern[i] == '{') return skip_braced();
    for (int k = 0; k < 2 && i < pattern.size() && std::isxdigit(static_cast<unsigned char>(pattern[i])); ++k) ++i;
  } else if (letter == 'p' || letter == 'P') {
    if (i < pattern.size() && pattern[i] == '{') return skip_braced();
    if (i < pattern.size()) i += code_point_length(static_cast<unsigned char>(pattern[i]));
  } else if (letter >= '0' && letter <= '7') {
    for (int k = 0; k < 2 && i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '7'; ++k) ++i;
  } else {
    i = pos + 1 + code_point_length(static_cast<unsigned char>(letter));
  }
  return std::min(i, pattern.size());
}

bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

// The pattern after a leading flag group such as "(?i)" or "(?is)", and
// whether that group turns case-insensitivity on.
std::pair<std::string_view, bool> strip_leading_flags(std::string_view pattern) {
  if (!pattern.starts_with("(?")) return {pattern, false};
  std::size_t j = 2;
  while (j < pattern.size() && std::isalpha(static_cast<unsigned char>(pattern[j]))) ++j;
  if (j == 2 || j >= pattern.size() || pattern[j] != ')') return {pattern, false};
  const std::string_view flags = pattern.substr(2, j - 2);
  return {pattern.substr(j + 1), flags.find('i') != std::string_view::npos};
}

// The position after a flag group such as "(?s)" or "(?-m)" that starts at
// `pos`, or 0 when none starts there.
std::size_t flag_group_end(std::string_view pattern, std::size_t pos) {
  if (pattern.substr(pos, 2) != "(?") return 0;
  std::size_t j = pos + 2;
  while (j < pattern.size() && (std::isalpha(static_cast<unsigned char>(pattern[j])) || pattern[j] == '-')) ++j;
  return j < pattern.size() && pattern[j] == ')' ? j + 1 : 0;
}

// The longest run of literal text that every line the pattern matches must
// contain (in lower case when the pattern ignores case), or "" when none is
// known. Only the top level of the pattern is read, and anything that might
// make a character optional or change how it compares ends the run, so the
// result is never wrong, only sometimes absent.
RequiredLiteral find_required_literal(std::string_view whole) {
  const auto [pattern, ignore_case] = strip_leading_flags(whole);
  if (sets_case_insensitive(pattern)) return {};
  std::string best;
  std::string run;
  std::size_t last_atom = 0;  // where the last character of `run` starts
  auto close_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  // Adds one literal character, or ends the run for one whose case
  // variants are not plain ASCII ("k" also matches the Kelvin sign).
  auto add_character = [&](std::string_view character) {
    const unsigned char c = static_cast<unsigned char>(character.front());
    if (ignore_case && (c >= 0x80 || c == 'k' || c == 'K' || c == 's' || c == 'S')) {
      close_run();
      return;
    }
    last_atom = run.size();
    run.push_back(ignore_case ? static_cast<char>(std::tolower(c)) : character.front());
    run.append(character.substr(1));
  };
  int depth = 0;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '[') {
      // Skip the class: a "]" right after "[" or "[^" belongs to it.
      close_run();
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '^') ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;
      while (j < pattern.size() && pattern[j] != ']') {
        if (pattern[j] == '[' && j + 1 < pattern.size() && pattern[j + 1] == ':') {
          const std::size_t end = pattern.find(":]", j + 2);
          if (end != std::string_view::npos) {
            j = end + 2;
            continue;
          }
        }
        j += pattern[j] == '\\' ? 2 : 1;
      }
      i = j + 1;
      continue;
    }
    if (c == '(') {
      // A flag group matches nothing and ends no run: the engine applies a
      // quantifier after it to the character before it.
      if (const std::size_t end = depth == 0 ? flag_group_end(pattern, i) : 0; end != 0) {
        i = end;
        continue;
      }
      close_run();
      ++depth;
      ++i;
      continue;
    }
    if (c == ')') {
      close_run();
      depth = std::max(0, depth - 1);
      ++i;
      continue;
    }
    if (c == '|') {
      if (depth == 0) return {};
      ++i;
      continue;
    }
    if (c == '\\') {
      // Quoted text (\Q...\E) may end just before a quantifier that
      // applies to its last character: no literal is taken from such patterns.
      if (i + 1 < pattern.size() && (pattern[i + 1] == 'Q' || pattern[i + 1] == 'E')) return {};
      const bool escaped_punctuation = i + 1 < pattern.size() &&
                                       std::ispunct(static_cast<unsigned char>(pattern[i + 1]));
      if (depth == 0 && escaped_punctuation) {
        add_character(pattern.substr(i + 1, 1));
        i += 2;
      } else {
        close_run();
        i = skip_escape(pattern, i);
      }
      continue;
    }
    if (depth > 0) {
      ++i;
      continue;
    }
    if (is_quantifier(c)) {
      // The character before may be optional or repeated: leave it out.
      if (!run.empty()) run.resize(last_atom);
      close_run();
      ++i;
      if (c == '{') {
        // A counted repetition "{n}", "{n,}" or "{n,m}" is skipped whole.
        std::size_t j = i;
        while (j < pattern.size() && (std::isdigit(static_cast<unsigned char>(pattern[j])) || pattern[j] == ',')) ++j;
        if (j < pattern.size() && pattern[j] == '}') i = j + 1;
      }
      continue;
    }
    if (c == '.' || c == '^' || c == '$') {
      close_run();
      ++i;
      continue;
    }
    const std::size_t length = std::min(pattern.size() - i, code_point_length(static_cast<unsigned char>(c)));
    add_character(pattern.substr(i, length));
    i += length;
  }
  close_run();
  return {std::move(best), ignore_case};
}

// Shorter literals occur too often to narrow a search down.
constexpr std::size_t kMinimumLiteral = 3;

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
  RequiredLiteral literal = find_required_literal(pattern);
  if (literal.text.size() < kMinimumLiteral) literal = {};
  std::unique_ptr<RE2> scan;
  if (literal.text.empty() && scan_is_sound(pattern)) {
    scan = std::make_unique<RE2>("(?m)" + translation.text, engine_options(true));
    if (!scan->ok()) scan.reset();
  }
  return LinePattern(std::move(line), std::move(literal), std::move(scan));
}

LinePattern::LinePattern(std::unique_ptr<RE2> line, RequiredLiteral literal, std::unique_ptr<RE2> scan)
    : line_(std::move(line)), literal_(std::move(literal)), scan_(std::move(scan)) {}

const RequiredLiteral& LinePattern::required_literal() const { return literal_; }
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
  // Where a line ends: at its LF, less one CR right before it.
  auto line_end_before = [&](std::size_t line_start, std::size_t newline) {
    return newline < size && newline > line_start && data[newline - 1] == '\r' ? newline - 1 : newline;
  };

  if (!literal_.text.empty()) {
    // Only lines holding the literal can match: find them, then test each.
    std::uint64_t number = 1;  // the number of the line starting at `counted`
    std::size_t counted = 0;
    std::size_t pos = 0;
    while (pos < size) {
      const std::size_t at = find_literal(text, pos, literal_.text, literal_.ignore_case);
      if (at == std::string_view::npos) return;
      const void* previous = at > pos ? ::memrchr(data + pos, '\n', at - pos) : nullptr;
      const std::size_t line_start = previous ? static_cast<const char*>(previous) - data + 1 : pos;
      const void* next = std::memchr(data + at, '\n', size - at);
      const std::size_t newline = next ? static_cast<const char*>(next) - data : size;
      number += static_cast<std::uint64_t>(std::count(data + counted, data + line_start, '\n'));
      counted = line_start;
      const std::string_view line(data + line_start, line_end_before(line_start, newline) - line_start);
      if (matches_line(line) && !on_line(number, line)) return;
      pos = newline + 1;
    }
    return;
  }

  // Carriage returns change where lines end for the line test but not for the
  // multi-line search, so such texts are tested line by line.
  if (!scan_ || std::memchr(data, '\r', size) != nullptr) {
    std::uint64_t number = 0;
    std::size_t pos = 0;
    while (pos < size) {
      const void* found = std::memchr(data + pos, '\n', size - pos);
      const std::size_t newline = found ? static_cast<const char*>(found) - data : size;
      ++number;
      const std::string_view line(data + pos, line_end_before(pos, newline) - pos);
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
