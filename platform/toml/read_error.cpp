#include "platform/toml/read_error.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text/read_messages.hpp"
#include "platform/toml/messages.hpp"

namespace vorn::toml {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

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

  const std::string_view before = source.substr(line_start, start - line_start);
  const std::size_t column = 1 + static_cast<std::size_t>(std::count_if(before.begin(), before.end(), [](char c) { return !is_continuation(c); }));
  const std::size_t offset_in_line = start - line_start;
  const std::size_t left_on_line = offset_in_line < line.size() ? line.size() - offset_in_line : 0;
  const std::size_t length = span.end > span.start ? span.end - span.start : 0;
  const std::size_t carets = std::max<std::size_t>(1, std::min(length, left_on_line));

  const std::string gutter(fmt::formatted_size("{}", line_number) + 1, ' ');
  fmt::format_to(std::back_inserter(out), "TOML parse error at line {}, column {}\n", line_number, column);
  out += gutter + "|\n";
  fmt::format_to(std::back_inserter(out), "{} | {}\n", line_number, line);
  out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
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
