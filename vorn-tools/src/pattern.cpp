/*
 * Wraps the pattern engine's C handle in an owning LinePattern. Compiling turns the engine's error
 * bytes into a string and frees them, and a negative status from a matching call becomes an
 * exception. for_each_matching_line finds a candidate position with the required literal or the
 * engine's scan, widens it to the surrounding line, tests only that line with matches_line, and
 * counts line feeds as it goes to number the lines.
 */
#include "vorn-tools/src/pattern.hpp"

#include <string.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "vorn-tools/src/literal_search.hpp"
#include "vorn-tools/src/pattern_engine.h"

namespace vorn::tools {
namespace {

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// The engine reports faults (never expected) as values; they end the search
// through the binding layer's panic exception.
[[noreturn]] void engine_failed(const char* during) {
  throw std::runtime_error(std::string("the pattern engine failed while ") + during);
}

}  // namespace

void LinePattern::EngineRelease::operator()(VornPattern* engine) const noexcept { vorn_pattern_free(engine); }

LinePattern::LinePattern(std::unique_ptr<VornPattern, EngineRelease> engine) : engine_(std::move(engine)) {}

std::expected<LinePattern, std::string> LinePattern::build(std::string_view pattern) {
  std::uint8_t* error = nullptr;
  std::size_t error_len = 0;
  VornPattern* engine = vorn_pattern_compile(bytes_of(pattern), pattern.size(), &error, &error_len);
  if (engine == nullptr) {
    // The error bytes are copied before they are released, because the engine's buffer is not
    // terminated and is freed by the next call.
    std::string description(reinterpret_cast<const char*>(error), error_len);
    vorn_pattern_error_free(error, error_len);
    return std::unexpected(std::move(description));
  }
  return LinePattern(std::unique_ptr<VornPattern, EngineRelease>(engine));
}

ToolResult<LinePattern> LinePattern::compile(std::string_view pattern) {
  auto built = build(pattern);
  if (!built) return tool_error("invalid regex: " + built.error());
  return std::move(*built);
}

LinePattern LinePattern::copy_for_thread() const {
  VornPattern* copy = vorn_pattern_clone(engine_.get());
  if (copy == nullptr) engine_failed("copying a pattern");
  return LinePattern(std::unique_ptr<VornPattern, EngineRelease>(copy));
}

bool LinePattern::matches_line(std::string_view line) const {
  const std::int32_t matched = vorn_pattern_matches_line(engine_.get(), bytes_of(line), line.size());
  if (matched < 0) engine_failed("matching a line");
  return matched != 0;
}

std::size_t LinePattern::group_count() const { return vorn_pattern_group_count(engine_.get()); }

std::optional<std::vector<std::optional<std::string_view>>> LinePattern::capture_groups(std::string_view text) const {
  const std::size_t groups = group_count();
  // Two offsets per group, start then end, as the engine writes them; the whole match is not asked
  // for.
  std::vector<std::size_t> spans(2 * groups);
  const std::int32_t matched = vorn_pattern_captures(engine_.get(), bytes_of(text), text.size(), spans.data(), groups);
  if (matched < 0) engine_failed("capturing groups");
  if (matched == 0) return std::nullopt;
  std::vector<std::optional<std::string_view>> taken(groups);
  for (std::size_t group = 0; group < groups; ++group) {
    const std::size_t start = spans[2 * group];
    // SIZE_MAX marks a group that took no part, which stays nullopt; a start of 3 and an end of 7
    // give the four bytes text.substr(3, 4).
    if (start != SIZE_MAX) taken[group] = text.substr(start, spans[2 * group + 1] - start);
  }
  return taken;
}

RequiredLiteral LinePattern::required_literal() const {
  const std::uint8_t* literal = nullptr;
  std::size_t len = 0;
  bool ignore_case = false;
  vorn_pattern_literal(engine_.get(), &literal, &len, &ignore_case);
  // A zero length means no literal is known, and the empty text makes for_each_matching_line use
  // the engine's scan instead.
  if (len == 0) return {};
  return {std::string_view(reinterpret_cast<const char*>(literal), len), ignore_case};
}

std::size_t LinePattern::find_literal(std::string_view text, std::size_t from) const {
  const RequiredLiteral literal = required_literal();
  // The engine's literal search matches exactly, so a case-ignoring literal goes through the
  // shared literal search with its lower-case text.
  if (literal.ignore_case) return tools::find_literal(text, from, literal.text, true);
  return vorn_pattern_find_literal(engine_.get(), bytes_of(text), text.size(), from);
}

void LinePattern::for_each_matching_line(std::string_view text, std::uint64_t first_number,
                                         const MatchingLineVisitor& on_line) const {
  const char* const data = text.data();
  const std::size_t size = text.size();
  // A pattern that needs a line feed can match no line, so nothing is visited.
  if (!vorn_pattern_may_match_a_line(engine_.get())) return;
  const bool has_literal = !required_literal().text.empty();
  std::uint64_t number = first_number;  // the number of the line starting at `counted`
  std::size_t counted = 0;
  std::size_t pos = 0;  // where the lines not yet looked at start
  while (pos < size) {
    // A position inside the next line that may match: past a line feed
    // before it, or at the line feed that ends that line. Only that line is
    // then tested with the pattern itself.
    const std::size_t inside =
        has_literal ? find_literal(text, pos) : vorn_pattern_scan(engine_.get(), bytes_of(text), size, pos);
    if (inside == std::string_view::npos) return;
    // Searches back from the candidate for the last line feed in the text not yet looked at;
    // without one, the line starts at pos, which is always a line start.
    const void* previous = inside > pos ? ::memrchr(data + pos, '\n', inside - pos) : nullptr;
    const std::size_t line_start = previous ? static_cast<const char*>(previous) - data + 1 : pos;
    if (line_start >= size) return;  // an empty match after the final line feed
    const void* next = inside < size ? std::memchr(data + inside, '\n', size - inside) : nullptr;
    const std::size_t newline = next ? static_cast<const char*>(next) - data : size;
    // A line feed takes one carriage return before it along.
    const bool drops_cr = newline < size && newline > line_start && data[newline - 1] == '\r';
    const std::string_view line(data + line_start, newline - line_start - (drops_cr ? 1 : 0));
    number += count_line_feeds(text.substr(counted, line_start - counted));
    counted = line_start;
    if (matches_line(line) && !on_line(number, line)) return;
    // Going on past the line feed keeps a tested line from being found again; at the end of the
    // text pos becomes size + 1 and the loop ends.
    pos = newline + 1;
  }
}

}  // namespace vorn::tools
