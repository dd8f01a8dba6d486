// pattern_match and output_matches, with the normalisation of outputs.

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <optional>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/text/ascii.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-eval/src/evaluators.hpp"
#include "vorn-eval/src/output_match.hpp"
#include "vorn-eval/src/sandbox.hpp"
#include "vorn-tools/src/pattern.hpp"

namespace vorn::eval {
namespace {

using Pattern = std::shared_ptr<const tools::LinePattern>;

// A pattern in the search syntax, or the engine's description of why it was refused.
std::variant<Pattern, std::string> compile(std::string_view pattern) {
  // On success, wraps the pattern in a shared pointer to const so that RegexExtract can hold it by
  // value inside the Step variant. On failure, the engine's error text is moved out instead.
  auto compiled = tools::LinePattern::build(pattern);
  if (!compiled) return std::move(compiled.error());
  return std::make_shared<const tools::LinePattern>(std::move(*compiled));
}

// The engine matches UTF-8 text: other bytes are tested as U+FFFD.
std::string_view as_text(std::string_view bytes, std::string& decoded) {
  // Valid UTF-8 comes back as the same view with no copy. Otherwise the view points into
  // `decoded`, which the caller must keep alive while using it.
  if (text::is_valid_utf8(bytes)) return bytes;
  decoded = text::decode_lossy(bytes);
  return decoded;
}

// ----- normalisation -----

struct Trim {};
struct CollapseWhitespace {};
struct TrailingNewline {};
struct NumericTolerance {};
// Compiled once in normalize_and_compare and then applied to both the actual and the expected
// text.
struct RegexExtract {
  Pattern pattern;
};
using Step = std::variant<Trim, CollapseWhitespace, TrailingNewline, RegexExtract, NumericTolerance>;

// Each run of white space, non-ASCII included, becomes one space. Runs at the ends survive as a
// single space because trimming is a separate step. For example, "a \t\n b" becomes "a b" and "  x
// " becomes " x ". Other code points are copied from the original bytes between start and pos.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(text, pos);
    if (text::is_white_space(c)) {
      if (!in_run) out += ' ';
      in_run = true;
    } else {
      out.append(text.substr(start, pos - start));
      in_run = false;
    }
  }
  return out;
}

std::string apply(const Step& step, std::string text) {
  if (std::holds_alternative<Trim>(step)) return std::string(text::trim(text));
  if (std::holds_alternative<CollapseWhitespace>(step)) return collapse_white_space(text);
  if (std::holds_alternative<TrailingNewline>(step)) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  if (const auto* extract = std::get_if<RegexExtract>(&step)) {
    const tools::LinePattern& pattern = *extract->pattern;
    // A pattern with no capture group leaves the text unchanged and produces no warning.
    if (pattern.group_count() < 1) return text;
    std::string decoded;
    // Only the first group is used, and the returned string is built while `decoded` is still
    // alive.
    const auto groups = pattern.capture_groups(as_text(text, decoded));
    // No match, or a first group that took no part in the match, leaves the text as it was.
    if (!groups || !groups->front()) return text;
    return std::string(*groups->front());
  }
  // The NumericTolerance step only turns on the numeric comparison in normalize_and_compare.
  return text;  // NumericTolerance changes nothing here
}

// Whether `text` is a number in the accepted grammar: sign, digits with an
// optional point (digits on at least one side), optional exponent; or inf,
// infinity or nan in any case, with an optional sign.
bool is_number_text(std::string_view text) {
  // No surrounding white space is allowed, which is why the callers trim first. Examples: "1." and
  // ".5" pass, "." and "1e" fail, and "-Infinity" and "+nan" pass. Hex forms are rejected even
  // though strtod would read them.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::string_view rest = text.substr(i);
  if (text::equals_ignoring_ascii_case(rest, "inf") || text::equals_ignoring_ascii_case(rest, "infinity") ||
      text::equals_ignoring_ascii_case(rest, "nan")) {
    return true;
  }
  auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // `mantissa` counts the digits on both sides of the point, so a text with no digits, such as ""
  // or ".", is refused.
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Trailing characters reject the whole text, so "12abc" is not a number.
  return i == text.size();
}

std::optional<double> read_number(std::string_view text) {
  if (!is_number_text(text)) return std::nullopt;
  // The C locale makes '.' the decimal point whatever the process locale is. The locale object is
  // created once per process.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod_l needs a NUL-terminated string, which a string_view does not guarantee.
  const std::string copy(text);
  // The end pointer is not needed because is_number_text has already checked the whole text. An
  // overflow such as "1e999" reads as infinity.
  return ::strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace

// Steps follow the order of the normalize list, and duplicates run again. Warnings follow the same
// order.
Comparison normalize_and_compare(std::string_view actual, std::string_view expected, const OutputMatch& output_match) {
  Comparison comparison;
  std::vector<Step> steps;
  bool numeric = false;
  for (const std::string& word : output_match.normalize) {
    if (word == "trim") {
      steps.emplace_back(Trim{});
    } else if (word == "collapse_whitespace") {
      steps.emplace_back(CollapseWhitespace{});
    } else if (word == "trailing_newline") {
      steps.emplace_back(TrailingNewline{});
    } else if (word == "numeric_tolerance") {
      steps.emplace_back(NumericTolerance{});
      numeric = true;
    } else if (word == "regex_extract") {
      // A regex_extract with no pattern, or with one that does not compile, is dropped with a
      // warning, and the remaining steps still run.
      if (!output_match.extract_pattern) {
        comparison.warnings.emplace_back("regex_extract: no extract_pattern configured; skipped");
        continue;
      }
      auto compiled = compile(*output_match.extract_pattern);
      if (auto* error = std::get_if<std::string>(&compiled)) {
        comparison.warnings.push_back(fmt::format("regex_extract: invalid pattern {}: {}",
                                                  text::debug_quoted(*output_match.extract_pattern), *error));
        continue;
      }
      steps.emplace_back(RegexExtract{std::move(std::get<Pattern>(compiled))});
    } else {
      comparison.warnings.push_back(fmt::format("unknown normalize strategy {}; skipped", text::debug_quoted(word)));
    }
  }
  std::string left(actual);
  std::string right(expected);
  // The same steps apply to both sides, so both texts are normalised alike.
  for (const Step& step : steps) {
    left = apply(step, std::move(left));
    right = apply(step, std::move(right));
  }
  // The step's position in the list does not matter, because numeric reading happens after all
  // steps.
  if (numeric) {
    // Trimmed here as well, so surrounding white space does not stop a number from being read even
    // without a trim step.
    const auto a = read_number(text::trim(left));
    const auto b = read_number(text::trim(right));
    // If either side is not a number, the comparison falls through to bytes. With the default
    // epsilon, "3.0000000001" and "3" differ by about 1e-10 and so match.
    if (a && b) {
      // NaN on either side, or two infinities, give a NaN difference: no match.
      comparison.matched = std::fabs(*a - *b) <= output_match.epsilon.value_or(1e-9);
      return comparison;
    }
  }
  comparison.matched = left == right;
  return comparison;
}

// Having no patterns counts as a pass, not a skip.
EvalResult evaluate_pattern_match(const EvalContext& context) {
  const std::vector<std::string>& patterns = context.test_case.expected_patterns;
  if (patterns.empty()) return EvalResult::pass(kPatternMatch, "no expected_patterns configured");
  std::vector<Pattern> compiled;
  compiled.reserve(patterns.size());
  // One invalid pattern fails the whole check before any matching is done.
  for (const std::string& pattern : patterns) {
    auto one = compile(pattern);
    if (auto* error = std::get_if<std::string>(&one)) {
      return EvalResult::fail(kPatternMatch, fmt::format("invalid pattern '{}': {}", pattern, *error));
    }
    compiled.push_back(std::move(std::get<Pattern>(one)));
  }
  std::string decoded;
  const std::string_view diff = as_text(context.reply.diff, decoded);
  std::size_t matched = 0;
  for (const Pattern& pattern : compiled) {
    // Each pattern is tested against the whole diff text and counts at most once.
    if (pattern->matches_line(diff)) ++matched;
  }
  if (matched == 0) {
    return EvalResult::fail(kPatternMatch,
                            fmt::format("no expected pattern matched the diff (tried {})", patterns.size()));
  }
  // For example, 2 of 3 patterns give a score of about 0.667, which passes because it is above
  // zero.
  const double score = static_cast<double>(matched) / static_cast<double>(patterns.size());
  return EvalResult{std::string(kPatternMatch), score > 0.0, score,
                    fmt::format("{}/{} patterns matched", matched, patterns.size()), false};
}

EvalResult evaluate_output_matches(const EvalContext& context) {
  const TestCase& test_case = context.test_case;
  // A case lacking either expected_output or output_match passes rather than being skipped.
  if (!test_case.expected_output) return EvalResult::pass(kOutputMatches, "no expected_output configured");
  if (!test_case.output_match) return EvalResult::pass(kOutputMatches, "no [output_match] configured");
  const OutputMatch& match = *test_case.output_match;
  if (match.run.empty()) return EvalResult::fail(kOutputMatches, "[output_match].run is empty");

  // Runs the `run` argument list inside the workspace, with the optional timeout.
  const CommandOutcome outcome =
      run_sandboxed_command(SandboxedCommand{match.timeout_ms, match.run, context.workspace, {}});
  if (outcome.timed_out) {
    // The value_or(0) only affects the message shown when no timeout is configured.
    return EvalResult::fail(kOutputMatches, fmt::format("run timed out after {} ms: {}", match.timeout_ms.value_or(0),
                                                        quoted_list(match.run)));
  }
  if (outcome.exit_code != 0) {
    // A missing exit code prints as "None" and a present one as "Some(n)". Any exit code other
    // than 0 fails before the output is compared.
    const std::string code = outcome.exit_code ? fmt::format("Some({})", *outcome.exit_code) : "None";
    return EvalResult::fail(kOutputMatches,
                            fmt::format("run exited with {} (stderr: {})", code, text::trim(outcome.stderr_text)));
  }
  // Only stdout is compared, and stderr is ignored once the command has exited with 0.
  const Comparison comparison = normalize_and_compare(outcome.stdout_text, *test_case.expected_output, match);
  std::string suffix;
  if (!comparison.warnings.empty()) suffix = fmt::format(" (normalize warnings: {})", fmt::join(comparison.warnings, "; "));
  if (comparison.matched) return EvalResult::pass(kOutputMatches, "stdout matched expected_output" + suffix);
  // The byte counts are those of the raw stdout and the raw expected text, before normalisation.
  return EvalResult::fail(kOutputMatches, fmt::format("stdout != expected_output ({} vs {} bytes){}",
                                                      outcome.stdout_text.size(), test_case.expected_output->size(),
                                                      suffix));
}

}  // namespace vorn::eval
