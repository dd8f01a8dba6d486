#pragma once
// Search patterns: the regular-expression syntax of the workspace search,
// compiled once and tested against single lines.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vorn-tools/src/tool_error.hpp"

namespace re2 {
class RE2;
}

namespace vorn::tools {

// The pattern in the engine's syntax: the Perl classes \d, \s and \w (and
// their negations) become their Unicode forms, inside and outside brackets,
// and "(?<name>" becomes "(?P<name>". Everything else passes unchanged.
std::string translate_pattern(std::string_view pattern);

// Text that every line a pattern matches contains.
struct RequiredLiteral {
  std::string text;          // empty when none is known
  bool ignore_case = false;  // then `text` is in lower case and ASCII letters match either case
};

class LinePattern {
 public:
  // Fails with "invalid regex: {}" and the engine's description of the error.
  static ToolResult<LinePattern> compile(std::string_view pattern);

  LinePattern(LinePattern&&) noexcept;
  LinePattern& operator=(LinePattern&&) noexcept;
  ~LinePattern();

  // Whether the pattern matches anywhere in `line`, the line being the whole
  // text tested.
  bool matches_line(std::string_view line) const;

  // Calls `on_line(number, line)` for each line of `text` that matches, in
  // order, until it returns false. Lines end at LF, which is removed with one
  // CR right before it; text after the last LF is a last line when not empty.
  void for_each_matching_line(std::string_view text,
                              const std::function<bool(std::uint64_t, std::string_view)>& on_line) const;

  // Text that every matching line contains, used to find candidate lines
  // quickly; empty when the pattern has none long enough to help.
  const RequiredLiteral& required_literal() const;

 private:
  LinePattern(std::unique_ptr<re2::RE2> line, RequiredLiteral literal, std::unique_ptr<re2::RE2> scan);

  std::unique_ptr<re2::RE2> line_;
  RequiredLiteral literal_;
  // The same pattern in multi-line mode, never matching a line feed: one
  // search of a whole text finds the next line that may match. Absent when
  // the pattern uses anchors or flags that would make it miss a line.
  std::unique_ptr<re2::RE2> scan_;
};

}  // namespace vorn::tools
