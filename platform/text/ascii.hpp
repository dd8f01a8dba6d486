#pragma once
// ASCII character classes, case and blanks, for every reader of a format or
// protocol that defines its letters, digits and white space as ASCII bytes:
// the JSON and TOML readers, URLs, HTTP headers and charset labels,
// identifiers, settings words and test fixtures.
//
// Locale-free on purpose: the C library's classes and case mappings follow the
// process's locale, in which a byte above 0x7F may be a letter with a case.
// Here only the 26 letters A to Z and a to z have a case, and every byte from
// 0x80 up is neither a letter, a digit nor a blank and compares as itself.

#include <string>
#include <string_view>

namespace vorn::text {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char c) { return is_ascii_upper(c) || is_ascii_lower(c); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

// ----- case -----

constexpr char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char ascii_upper(char c) { return is_ascii_lower(c) ? static_cast<char>(c - ('a' - 'A')) : c; }

// A copy of `text` with its letters A to Z lowered (raised); every other byte,
// invalid UTF-8 included, is kept as it is.
inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}
inline std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Whether the texts are equal once the letters of both are lowered.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// ----- blanks -----

// Space, tab, line feed, form feed and carriage return: the white space of
// HTTP, MIME and the web's texts. The vertical tab is not one of them.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\f\r";

// Views into `text` without the bytes of `blanks` at the start, the end or
// both ends.
constexpr std::string_view trim_ascii_start(std::string_view text, std::string_view blanks = kAsciiWhiteSpace) {
  const std::size_t first = text.find_first_not_of(blanks);
  return first == std::string_view::npos ? text.substr(text.size()) : text.substr(first);
}
constexpr std::string_view trim_ascii_end(std::string_view text, std::string_view blanks = kAsciiWhiteSpace) {
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}
constexpr std::string_view trim_ascii(std::string_view text, std::string_view blanks = kAsciiWhiteSpace) {
  return trim_ascii_end(trim_ascii_start(text, blanks), blanks);
}

}  // namespace vorn::text
