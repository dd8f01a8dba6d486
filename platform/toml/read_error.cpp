#include "platform/toml/read_error.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text/read_messages.hpp"
#include "platform/text/utf8.hpp"
#include "platform/toml/messages.hpp"

namespace vorn::toml {
namespace {

std::size_t count_characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return !text::is_utf8_continuation(static_cast<std::uint8_t>(c)); }));
}

// A line longer than this is not quoted whole, so that a file of one huge
// line cannot make a message of its size: only the characters around the
// failing value are shown, with a mark where the line was cut.
constexpr std::size_t kWholeLineLimit = 1024;
constexpr std::size_t kCharactersAround = 60;
constexpr std::string_view kCutMark = "\xE2\x80\xA6";  // "…"

// Where `count` characters before `at` begin (or the text's start).
std::size_t characters_back(std::string_view text, std::size_t at, std::size_t count) {
  while (at > 0 && count > 0) {
    --at;
    while (at > 0 && text::is_utf8_continuation(static_cast<std::uint8_t>(text[at]))) --at;
    --count;
  }
  return at;
}

// Where `count` characters from `at` end (or the text's end).
std::size_t characters_forward(std::string_view text, std::size_t at, std::size_t count) {
  while (at < text.size() && count > 0) {
    ++at;
    while (at < text.size() && text::is_utf8_continuation(static_cast<std::uint8_t>(text[at]))) ++at;
    --count;
  }
  return at;
}

// What the display quotes of a line: the line itself, or for a long line the
// part around `offset` between cut marks. `caret_column` is where `offset`
// falls in it (counted from 1, in characters; `column` for a whole line),
// `room` how many bytes of the line from `offset` on it shows.
struct Quoted {
  std::string text;
  std::size_t caret_column;
  std::size_t room;
};

Quoted quote_line(std::string_view line, std::size_t offset, std::size_t column) {
  offset = std::min(offset, line.size());
  if (line.size() <= kWholeLineLimit) return {std::string(line), column, line.size() - offset};
  const std::size_t from = characters_back(line, offset, kCharactersAround);
  const std::size_t to = characters_forward(line, offset, kCharactersAround);
  Quoted quoted{std::string(), 1 + count_characters(line.substr(from, offset - from)), to - offset};
  if (from > 0) {
    quoted.text += kCutMark;
    quoted.caret_column += 1;
  }
  quoted.text += line.substr(from, to - from);
  if (to < line.size()) quoted.text += kCutMark;
  return quoted;
}

// The context lines that quote the source line of `span`.
void render_context(std::string& out, std::string_view source, Span span) {
  const std::size_t start = std::min(span.start, source.size());
  // A byte-order mark that begins the text is no part of its first line.
  const std::size_t text_start = source.starts_with("\xEF\xBB\xBF") && start >= 3 ? 3 : 0;
  const std::size_t line_start =
      std::max(text_start, start == 0 ? 0 : source.rfind('\n', start - 1) + 1);  // npos + 1 == 0
  const std::size_t line_number = 1 + static_cast<std::size_t>(std::count(source.begin(), source.begin() + line_start, '\n'));
  std::size_t line_end = source.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = source.size();
  std::string_view line = source.substr(line_start, line_end - line_start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  const std::size_t column = 1 + count_characters(source.substr(line_start, start - line_start));
  const Quoted quoted = quote_line(line, start - line_start, column);
  const std::size_t length = span.end > span.start ? span.end - span.start : 0;
  const std::size_t carets = std::max<std::size_t>(1, std::min(length, quoted.room));

  const std::string gutter(fmt::formatted_size("{}", line_number) + 1, ' ');
  fmt::format_to(std::back_inserter(out), "TOML parse error at line {}, column {}\n", line_number, column);
  out += gutter + "|\n";
  fmt::format_to(std::back_inserter(out), "{} | {}\n", line_number, quoted.text);
  out += gutter + "|" + std::string(quoted.caret_column, ' ') + std::string(carets, '^') + "\n";
}

}  // namespace

std::string TomlReadError::display() const {
  std::string out;
  const bool context = span_.has_value() && source_ != nullptr;
  if (context) render_context(out, *source_, *span_);
  out += message_;
  out += '\n';
  if (!context && !keys_.empty()) {
    out += "in `";
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i > 0) out += '.';
      out += keys_[i];
    }
    out += "`\n";
  }
  return out;
}

TomlReadError reader_invalid_type_error(std::string_view found, std::string_view expected) {
  return TomlReadError(text::read_message::invalid_type(found, expected));
}

TomlReadError reader_invalid_value_error(std::string_view found, std::string_view expected) {
  return TomlReadError(text::read_message::invalid_value(found, expected));
}

TomlReadError reader_invalid_length_error(std::uint64_t length, std::string_view expected) {
  return TomlReadError(text::read_message::invalid_length(length, expected));
}

TomlReadError reader_missing_field_error(std::string_view key) {
  return TomlReadError(text::read_message::missing_field(key));
}

TomlReadError reader_unknown_field_error(std::string_view key, std::span<const std::string_view> keys) {
  return TomlReadError(text::read_message::unknown_field(key, keys));
}

TomlReadError reader_duplicate_field_error(std::string_view key) {
  return TomlReadError(text::read_message::duplicate_field(key));
}

TomlReadError reader_unknown_variant_error(std::string_view word, std::span<const std::string_view> words) {
  return TomlReadError(text::read_message::unknown_variant(word, words));
}

TomlReadError toml_integer_overflow_error(Span span) { return TomlReadError(std::string(messages::integer_overflow), span); }

TomlReadError toml_float_overflow_error(Span span) { return TomlReadError(std::string(messages::float_overflow), span); }

}  // namespace vorn::toml
