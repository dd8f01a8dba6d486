/*
 * Parses unified diffs into file patches made of hunks, and applies hunks to text, placing each
 * one near its header's old start by exact and then white-space-tolerant matching.
 * parse_unified_diff splits the diff into lines, finds each "--- "/"+++ " pair and collects the
 * hunks that follow it; every hunk line stays a view into the diff text. apply_hunks places the
 * hunks in order with place_hunk over one shared OldLines, copies the untouched lines between them
 * and refuses overlaps. apply_unified_diff confines every target, feeds the result of one patch
 * into a later patch to the same target, and writes files only after every patch has parsed and
 * applied. select_patch_applier returns the fuzzy applier whatever is requested.
 */
#include "vorn-tools/src/patch.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/diag/diag.hpp"
#include "platform/fs/read.hpp"
#include "platform/fs/walk.hpp"
#include "platform/text/keyed_hash.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-tools/src/confine.hpp"
#include "vorn-tools/src/paths.hpp"

namespace vorn::tools {
namespace {

constexpr std::string_view kNoNewlineMarker = "\\ No newline at end of file";

// Takes an optional '+' and then ASCII digits only. Overflow is checked before each multiply and
// before each add: 18446744073709551615 parses, while 18446744073709551616 fails at its last add.
ToolResult<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return tool_error("cannot parse integer from empty string");
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return tool_error("invalid digit found in string");
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    // The digit is checked before an overflow of the running value is reported.
    const bool multiply_overflows = value > max / 10;
    if (c < '0' || c > '9') return tool_error("invalid digit found in string");
    if (multiply_overflows) return tool_error("number too large to fit in target type");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value *= 10;
    if (value > max - digit) return tool_error("number too large to fit in target type");
    value += digit;
  }
  return value;
}

// Words separated by runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  // In text that is not valid UTF-8, each byte is read alone and a byte of 0x80 or more stands for
  // U+FFFD, so only ASCII white space splits words there.
  const bool valid = text::is_valid_utf8(text);
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t start = pos;
    char32_t c;
    if (valid) {
      c = text::next_code_point(text, pos);
    } else {
      c = static_cast<unsigned char>(text[pos]);
      ++pos;
      if (c >= 0x80) c = 0xFFFD;
    }
    if (text::is_white_space(c)) {
      // A word ends where the white-space code point starts.
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

ToolResult<Hunk> parse_hunk_header(std::string_view line) {
  // Callers pass only lines that start with "@@ ". Any text after the closing " @@" is dropped, so
  // "@@ -3,2 +3,4 @@ int f()" yields the words "-3,2" and "+3,4". With no closing marker, the
  // whole rest of the line is split.
  std::string_view ranges = line.substr(3);
  if (const std::size_t close = ranges.find(" @@"); close != std::string_view::npos) ranges = ranges.substr(0, close);
  const auto words = split_words(ranges);
  if (words.size() != 2) return tool_error(fmt::format("malformed hunk header: {}", line));
  std::string_view old_range = words[0];
  std::string_view new_range = words[1];
  if (old_range.starts_with('-')) old_range.remove_prefix(1);
  if (new_range.starts_with('+')) new_range.remove_prefix(1);
  auto old_parsed = parse_hunk_range(old_range);
  if (!old_parsed) return std::unexpected(std::move(old_parsed.error()));
  // The new range is checked for form only; placement reads the old start alone.
  if (auto new_parsed = parse_hunk_range(new_range); !new_parsed) return std::unexpected(std::move(new_parsed.error()));
  // Only the old start is kept. Line counts are never compared with the body that is collected
  // later.
  return Hunk{old_parsed->first, {}};
}

// Whether line `i` ends a hunk body: the next hunk, the next file of a git
// diff, or a "--- " line that a "+++ " line follows (otherwise it is a removed
// line whose text begins with "-- ").
bool ends_body(const std::vector<std::string_view>& lines, std::size_t i) {
  const std::string_view line = lines[i];
  if (line.starts_with("@@ ") || line.starts_with("diff --git ")) return true;
  // For example, "--- a/x" followed by "+++ b/x" starts the next file rather than being a removed
  // line.
  return line.starts_with("--- ") && i + 1 < lines.size() && lines[i + 1].starts_with("+++ ");
}

std::optional<HunkLine> body_line(std::string_view line) {
  // An empty line counts as an empty context line. An unknown prefix keeps the whole line as
  // context; only the exact no-newline marker is dropped, and the final newline is decided from
  // the old text instead.
  if (line.empty()) return HunkLine{LineKind::context, line};
  switch (line.front()) {
    case '-': return HunkLine{LineKind::remove, line.substr(1)};
    case '+': return HunkLine{LineKind::add, line.substr(1)};
    case ' ': return HunkLine{LineKind::context, line.substr(1)};
    default:
      if (line == kNoNewlineMarker) return std::nullopt;
      return HunkLine{LineKind::context, line};
  }
}

enum class Tolerance { trailing, both };

// Trimming steps through code points, which only UTF-8 holds. In a line of
// other bytes (the tools read UTF-8 text, but the applier's C++ callers need
// not) only ASCII white space can be told apart, and only it is trimmed.
std::string_view trimmed(std::string_view line, Tolerance tolerance) {
  if (text::is_valid_utf8(line)) return tolerance == Tolerance::trailing ? text::trim_end(line) : text::trim(line);
  const auto ascii_space = [](char c) { return static_cast<unsigned char>(c) < 0x80 && text::is_white_space(c); };
  while (!line.empty() && ascii_space(line.back())) line.remove_suffix(1);
  while (tolerance == Tolerance::both && !line.empty() && ascii_space(line.front())) line.remove_prefix(1);
  return line;
}

// The old lines of one file and, computed on first use, their trimmed forms.
class OldLines {
 public:
  explicit OldLines(std::string_view contents) : lines_(split_patch_lines(contents)) {}

  const std::vector<std::string_view>& lines() const { return lines_; }

  // Each tolerance's trimmed copy is built at most once per OldLines, so the hunks of one
  // apply_hunks call share it. These views, like lines_, point into the contents passed to the
  // constructor, which must outlive this object.
  const std::vector<std::string_view>& trimmed_lines(Tolerance tolerance) {
    auto& cache = tolerance == Tolerance::trailing ? trailing_ : both_;
    if (!cache) {
      cache.emplace();
      cache->reserve(lines_.size());
      for (std::string_view line : lines_) cache->push_back(trimmed(line, tolerance));
    }
    return *cache;
  }

 private:
  std::vector<std::string_view> lines_;
  std::optional<std::vector<std::string_view>> trailing_;
  std::optional<std::vector<std::string_view>> both_;
};

// The caller guarantees that at + expected.size() <= file.size(); nothing is checked here.
bool block_matches(const std::vector<std::string_view>& file, std::size_t at,
                   const std::vector<std::string_view>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (file[at + i] != expected[i]) return false;
  }
  return true;
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The index among the old lines where `hunk` applies.
ToolResult<std::size_t> place_hunk(OldLines& old, const Hunk& hunk) {
  const std::vector<std::string_view>& file = old.lines();
  const std::size_t n = file.size();
  std::vector<std::string_view> expected;
  for (const HunkLine& line : hunk.lines) {
    if (line.kind != LineKind::add) expected.push_back(line.text);
  }
  const std::size_t m = expected.size();
  // e is the zero-based line the header names, clamped to the line count. A start of 0, as in "@@
  // -0,0", gives 0, and old_start 9 in a 3-line file gives 3. Taking the minimum before the cast
  // keeps a huge start from overflowing.
  const std::size_t e = hunk.old_start == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(hunk.old_start - 1, n));
  // A hunk with only added lines goes at e without any matching.
  if (m == 0) return e;

  // Exact pass: outward from the expected index, the later side first.
  auto fits = [&](std::size_t c) { return c + m <= n; };
  if (fits(e) && block_matches(file, e, expected)) return e;
  // Offsets are tried in the order e, e+1, e-1, e+2, e-2, and so on; the first fit wins, so at
  // equal distance the later position is chosen.
  for (std::size_t d = 1; d <= kPlacementWindow; ++d) {
    if (fits(e + d) && block_matches(file, e + d, expected)) return e + d;
    if (e >= d && fits(e - d) && block_matches(file, e - d, expected)) return e - d;
  }

  // Tolerant passes: the block must occur exactly once in the whole file, near e.
  for (const Tolerance tolerance : {Tolerance::trailing, Tolerance::both}) {
    const auto& lines = old.trimmed_lines(tolerance);
    std::vector<std::string_view> wanted;
    wanted.reserve(m);
    for (std::string_view line : expected) wanted.push_back(trimmed(line, tolerance));
    std::size_t found = 0;
    std::size_t count = 0;
    // The whole file is scanned, and the scan stops at a second match, so an ambiguous block is
    // refused under this tolerance rather than picked. The trailing-only tolerance is tried before
    // trimming both ends.
    for (std::size_t c = 0; c + m <= n && count < 2; ++c) {
      if (block_matches(lines, c, wanted)) {
        found = c;
        ++count;
      }
    }
    // With a window W, a unique match at e+W is accepted, while one at e+W+1 fails this tolerance.
    if (count == 1 && distance(found, e) <= kPlacementWindow) return found;
  }
  // There is at least one expected line, because m is not 0 here.
  return tool_error(fmt::format(
      "context mismatch: hunk near line {} does not match the file (no location found within {} lines even with "
      "whitespace tolerance); first expected context/remove line was '{}'",
      hunk.old_start, kPlacementWindow, expected.front()));
}

std::string join_relative(const std::vector<std::string_view>& names) {
  std::string joined;
  for (std::string_view name : names) {
    if (!joined.empty()) joined.push_back('/');
    joined.append(name);
  }
  return joined;
}

// The current contents of a target: empty when its metadata cannot be read.
ToolResult<std::string> read_target(const std::string& path) {
  if (path.find('\0') != std::string::npos) return os_failure(EINVAL);
  struct stat status;
  // When the target cannot be stat-ed, for example because it does not exist yet, its contents are
  // empty, which a hunk of only added lines fits.
  if (::stat(path.c_str(), &status) != 0) return std::string();
  auto bytes = fs::read_regular_file(path);
  if (!bytes) {
    const fs::ReadError& error = bytes.error();
    if (error.kind == fs::ReadError::Kind::not_regular) {
      if (error.file_type == S_IFDIR) return os_failure(EISDIR);
      return tool_error("file is not a regular file");
    }
    return os_failure(error.code);
  }
  if (!text::is_valid_utf8(*bytes)) return tool_error("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

}  // namespace

std::vector<std::string_view> split_patch_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Only a carriage return right before a line feed is dropped; a lone one stays in its line. A
    // final line feed adds no empty line: "a\nb\n" gives "a" and "b", "a\n\n" gives "a" and "",
    // and "" gives no lines.
    const std::size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::size_t end = newline;
    // Checking end > pos keeps an empty line from reaching back into the previous one.
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(pos, end - pos));
    pos = newline + 1;
  }
  return lines;
}

ToolResult<std::pair<std::uint64_t, std::uint64_t>> parse_hunk_range(std::string_view text) {
  const std::size_t comma = text.find(',');
  // Without a comma, substr(0, npos) is the whole text, and the count defaults to 1, as in "@@ -5
  // +5 @@". A trailing comma, as in "7,", fails on the empty count.
  auto start = parse_decimal(text.substr(0, comma));
  if (!start) return std::unexpected(std::move(start.error()));
  if (comma == std::string_view::npos) return std::pair{*start, std::uint64_t{1}};
  auto count = parse_decimal(text.substr(comma + 1));
  if (!count) return std::unexpected(std::move(count.error()));
  return std::pair{*start, *count};
}

ToolResult<std::vector<FilePatch>> parse_unified_diff(std::string_view diff) {
  const auto lines = split_patch_lines(diff);
  const std::size_t n = lines.size();
  std::vector<FilePatch> patches;
  std::size_t i = 0;
  while (i < n) {
    // Lines outside a file header, such as "diff --git" and "index" lines or hunks with no header
    // before them, are skipped.
    if (!lines[i].starts_with("--- ")) {
      ++i;
      continue;
    }
    // The line number reported is the one-based number of the "--- " line.
    if (i + 1 >= n || !lines[i + 1].starts_with("+++ ")) {
      return tool_error(fmt::format("expected +++ header after --- at line {}", i + 1));
    }
    const std::string_view plus = lines[i + 1];
    std::string_view target = plus.substr(4);
    // Only the new side names the target. "+++ b/src/x.cc" gives "src/x.cc", while "+++ /dev/null"
    // is refused.
    if (target.starts_with("b/")) target.remove_prefix(2);
    if (target.empty() || target == "/dev/null") {
      return tool_error(fmt::format("cannot determine target path from: {}", plus));
    }
    i += 2;
    if (i >= n || !lines[i].starts_with("@@ ")) {
      return tool_error(fmt::format("file patch for '{}' has no hunks", target));
    }
    FilePatch patch{std::string(target), {}};
    // Hunks follow one another while the line after a body starts with "@@ ". A "diff --git" line
    // ends this file's hunks, and the outer loop then skips ahead to the next "--- ".
    while (i < n && lines[i].starts_with("@@ ")) {
      auto hunk = parse_hunk_header(lines[i]);
      if (!hunk) return std::unexpected(std::move(hunk.error()));
      for (++i; i < n && !ends_body(lines, i); ++i) {
        if (auto line = body_line(lines[i])) hunk->lines.push_back(*line);
      }
      patch.hunks.push_back(std::move(*hunk));
    }
    patches.push_back(std::move(patch));
  }
  // A diff without any "--- " header, including an empty one, fails.
  if (patches.empty()) return tool_error("no file patches found in diff");
  return patches;
}

ToolResult<std::string> apply_hunks(std::string_view old_contents, const std::vector<Hunk>& hunks) {
  // One OldLines serves every hunk, so each trimmed form of the file is computed at most once per
  // call.
  OldLines old(old_contents);
  const std::vector<std::string_view>& lines = old.lines();
  std::vector<std::string_view> output;
  output.reserve(lines.size());
  std::size_t cursor = 0;
  for (const Hunk& hunk : hunks) {
    auto position = place_hunk(old, hunk);
    if (!position) return std::unexpected(std::move(position.error()));
    // Hunks must come in ascending order without overlap. A hunk placed before the end of the
    // previous one fails the whole call, and nothing is returned.
    if (*position < cursor) {
      return tool_error(
          fmt::format("context mismatch: hunk near line {} resolves to line {} which overlaps an already-applied hunk",
                      hunk.old_start, *position + 1));
    }
    output.insert(output.end(), lines.begin() + static_cast<std::ptrdiff_t>(cursor),
                  lines.begin() + static_cast<std::ptrdiff_t>(*position));
    cursor = *position;
    // Placement found every context and removed line inside the file, so the
    // cursor stays within it.
    for (const HunkLine& line : hunk.lines) {
      switch (line.kind) {
        case LineKind::remove: ++cursor; break;
        case LineKind::add: output.push_back(line.text); break;
        case LineKind::context: output.push_back(lines[cursor++]); break;
      }
    }
  }
  output.insert(output.end(), lines.begin() + static_cast<std::ptrdiff_t>(cursor), lines.end());

  // One byte per line is reserved for separators, which covers the joins and the final line feed.
  std::size_t size = output.size();
  for (std::string_view line : output) size += line.size();
  std::string contents;
  contents.reserve(size);
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i != 0) contents.push_back('\n');
    contents.append(output[i]);
  }
  // The final line feed follows the old text: it is kept when the old text ended with one, added
  // when the old text was empty, and left off otherwise. Changing "b" to "c" in "a\nb" gives
  // "a\nc".
  if (old_contents.empty() || old_contents.ends_with('\n')) contents.push_back('\n');
  return contents;
}

ToolResult<void> apply_unified_diff(const std::string& root, std::string_view diff) {
  auto patches = parse_unified_diff(diff);
  if (!patches) return std::unexpected(std::move(patches.error()));

  struct Patched {
    std::string path;
    std::string contents;
  };
  std::vector<Patched> patched;
  // Keying on the normalised names makes two spellings of one path that reduce to the same
  // components share one entry.
  std::unordered_map<std::string, std::size_t, text::ProcessKeyedHash, std::equal_to<>> by_target;  // normalised path -> index in `patched`
  for (const FilePatch& patch : *patches) {
    if (auto inside = ensure_inside_workspace(patch.path); !inside) return std::unexpected(std::move(inside.error()));
    // normal_components succeeds here, because ensure_inside_workspace just accepted the same
    // path.
    std::string key = join_relative(*normal_components(patch.path));
    const auto known = by_target.find(key);
    std::string old_contents;
    if (known != by_target.end()) {
      // A later patch to the same target applies to the earlier patch's result in memory, not to
      // the file on disk. The moved-out contents are put back below, or the whole call fails.
      old_contents = std::move(patched[known->second].contents);
    } else {
      auto read = read_target(fs::join_path(root, patch.path));
      if (!read) return std::unexpected(std::move(read.error()));
      old_contents = std::move(*read);
    }
    auto contents = apply_hunks(old_contents, patch.hunks);
    if (!contents) return std::unexpected(std::move(contents.error()));
    if (known != by_target.end()) {
      patched[known->second].contents = std::move(*contents);
    } else {
      by_target.emplace(std::move(key), patched.size());
      patched.push_back(Patched{patch.path, std::move(*contents)});
    }
  }
  // Files are written in the order they were first named. A failing write stops the loop, and
  // files already written stay written.
  for (const Patched& file : patched) {
    if (auto written = write_file_atomically(root, file.path, file.contents); !written) return written;
  }
  return {};
}

// The fuzzy applier is returned for every value. A value that is not valid UTF-8 is treated like
// an unset one, with no warning, and the variable is read again on every call.
const PatchApplier& select_patch_applier() {
  static const FuzzyApplier fuzzy;
  const char* value = std::getenv("VORN_PATCH_APPLIER");
  if (value == nullptr) return fuzzy;
  const std::string_view requested(value);
  if (!text::is_valid_utf8(requested) || requested == "fuzzy") return fuzzy;
  if (requested == "diffy") {
    diag::emit("vorn_tools::patch", diag::Level::warn,
               "VORN_PATCH_APPLIER=diffy requested but the `applier-diffy` feature is not compiled in; falling back "
               "to the fuzzy applier");
  } else {
    diag::emit("vorn_tools::patch", diag::Level::warn, "unknown VORN_PATCH_APPLIER; using fuzzy",
               {{"applier", std::string(requested)}});
  }
  return fuzzy;
}

}  // namespace vorn::tools
