#pragma once
// Search patterns: the regular-expression syntax of the workspace search (the
// pattern engine's, with its default options and limits), compiled once and
// tested against single lines. Matching takes time linear in the text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-tools/src/tool_error.hpp"

extern "C" {
struct VornPattern;
}

namespace vorn::tools {

// Text that every line a pattern matches contains.
struct RequiredLiteral {
  std::string_view text;     // empty when none is known; lives as long as the pattern
  bool ignore_case = false;  // then `text` is in lower case and its ASCII letters match either case
};

// A line found by for_each_matching_line: its number and its text (without
// the line terminator), a view into the searched text.
using MatchingLineVisitor = std::function<bool(std::uint64_t number, std::string_view line)>;

// One compiled pattern. Its methods may run on several threads at once, but
// each thread matches fastest with its own copy (copy_for_thread).
class LinePattern {
 public:
  // Fails with "invalid regex: {}" and the engine's description of the error
  // (which may span several lines), among them a pattern whose compiled form
  // would exceed 10 MiB or that nests more than 250 levels deep.
  static ToolResult<LinePattern> compile(std::string_view pattern);

  // The same, failing with the engine's description alone.
  static std::expected<LinePattern, std::string> build(std::string_view pattern);

  // A copy that shares the compiled programs but has its own matching caches.
  LinePattern copy_for_thread() const;

  // Whether the pattern matches anywhere in `line` (valid UTF-8), the line
  // being the whole text tested.
  bool matches_line(std::string_view line) const;

  // The number of capture groups (the whole match not counted).
  std::size_t group_count() const;

  // The text of each capture group, group 1 first, in the first match in
  // `text` (valid UTF-8, tested as a whole): nothing for a group that took
  // no part; nothing at all when the pattern does not match.
  std::optional<std::vector<std::optional<std::string_view>>> capture_groups(std::string_view text) const;

  // Calls `on_line(number, line)` for each line of `text` (valid UTF-8) that
  // matches, in order, until it returns false. Lines end at LF, which is
  // removed with one CR right before it; text after the last LF is a last
  // line when not empty. The first line has number `first_number`.
  void for_each_matching_line(std::string_view text, std::uint64_t first_number,
                              const MatchingLineVisitor& on_line) const;

  // Text that every matching line contains, used to find candidate lines
  // quickly; empty when the pattern has none long enough to help.
  RequiredLiteral required_literal() const;

 private:
  struct EngineRelease {
    void operator()(VornPattern* engine) const noexcept;
  };
  explicit LinePattern(std::unique_ptr<VornPattern, EngineRelease> engine);

  // The first occurrence of the required literal at or after `from`, or npos.
  std::size_t find_literal(std::string_view text, std::size_t from) const;

  std::unique_ptr<VornPattern, EngineRelease> engine_;
};

}  // namespace vorn::tools
