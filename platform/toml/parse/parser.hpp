#pragma once
// The TOML 1.1 parser, written once for every tree it builds: one pass over
// the text that checks every rule of the format (keys defined once, tables
// defined once, dotted keys and headers that extend only what they may) and
// refuses nesting deeper than `max_depth`. What it builds is up to `Tree`:
// the format-keeping editor model, which also keeps every byte between the
// values, or the read tree of the document path, which keeps only values,
// keys and their spans. The parser hands the tree spans of the text; a tree
// that keeps no formatting ignores them.
//
// Only the two translation units that instantiate it include this header.
//
// `Tree` provides the handle types `Key`, `Value`, `Array`, `Inline` (an
// inline table being built), `InlineRef`, `TableRef` and `ItemRef`, and the
// operations used below; see edit/parser.cpp and document.cpp.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/toml/datetime.hpp"
#include "platform/toml/messages.hpp"
#include "platform/toml/number.hpp"
#include "platform/toml/parse/text_out.hpp"
#include "platform/toml/read_error.hpp"
#include "platform/toml/span.hpp"
#include "platform/toml/syntax.hpp"

namespace vorn::toml::parse {

enum class ScalarKind { string, integer, floating, boolean, datetime };

// Characters that can make up a number, boolean or date-time token.
inline bool is_scalar_char(char c) { return is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; }

// Control characters other than tab, which no string may hold raw.
inline bool is_string_control(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F; }

// A comment may hold tab and any character that is not a control character
// (C0 or DEL); the line break that ends it is not part of it.
inline bool is_comment_char(char c) { return c == '\t' || !is_string_control(c); }

inline bool looks_like_date(std::string_view token) {
  return token.size() >= 5 && text::is_ascii_digit(token[0]) && text::is_ascii_digit(token[1]) && text::is_ascii_digit(token[2]) && text::is_ascii_digit(token[3]) &&
         token[4] == '-';
}

inline bool looks_like_time(std::string_view token) {
  return token.size() >= 3 && text::is_ascii_digit(token[0]) && text::is_ascii_digit(token[1]) && token[2] == ':';
}

template <class Key>
std::string names_of(const std::vector<Key>& keys, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '.';
    out += keys[i].name();
  }
  return out;
}

// The section's name followed by the first `count` keys of a dotted path.
template <class Key>
std::string qualified(const std::string& section, const std::vector<Key>& path, std::size_t count) {
  if (count == 0) return section;
  return section.empty() ? names_of(path, count) : section + "." + names_of(path, count);
}

inline std::string where(std::string_view table) {
  return table.empty() ? std::string("document root") : fmt::format("table `{}`", table);
}

template <class Tree>
class Parser {
  using Key = typename Tree::Key;
  using Value = typename Tree::Value;
  using Array = typename Tree::Array;
  using Inline = typename Tree::Inline;
  using InlineRef = typename Tree::InlineRef;
  using TableRef = typename Tree::TableRef;
  using ItemRef = typename Tree::ItemRef;

 public:
  Parser(std::string_view source, Tree& tree) : src_(source), tree_(tree) {}

  std::expected<typename Tree::Result, TomlReadError> run();

 private:
  // -- failure ------------------------------------------------------------
  bool fail(Span span, std::string message) {
    if (!error_) error_.emplace(std::move(message), span);
    return false;
  }
  bool fail_at(std::size_t at, std::string message) { return fail(Span{at, at + (at < src_.size() ? 1 : 0)}, std::move(message)); }

  // -- characters ---------------------------------------------------------
  bool at_end() const { return pos_ >= src_.size(); }
  bool peek(char c) const { return pos_ < src_.size() && src_[pos_] == c; }
  bool starts_with(std::string_view text) const { return src_.substr(pos_).starts_with(text); }
  std::size_t newline_length() const {
    if (peek('\n')) return 1;
    if (peek('\r') && pos_ + 1 < src_.size() && src_[pos_ + 1] == '\n') return 2;
    return 0;
  }
  void skip_blanks() {
    while (peek(' ') || peek('\t')) ++pos_;
  }
  bool lone_carriage_return() { return fail_at(pos_, "carriage return without a line feed"); }
  // A tree may bound what it builds (`exhausted`): checked after each
  // statement and each element of an array or inline table, so that no
  // single statement builds much past the bound.
  bool within_model_limit() {
    if constexpr (requires(const Tree& tree) { tree.exhausted(); }) {
      if (tree_.exhausted()) [[unlikely]] return fail_at(pos_, std::string(messages::model_limit));
    }
    return true;
  }
  bool scan_comment();
  bool skip_blanks_comments_newlines();

  // -- tokens -------------------------------------------------------------
  std::optional<Key> parse_key();
  bool parse_key_path(std::vector<Key>& keys);
  bool parse_escape(TextOut& out, bool multiline);
  bool parse_basic_string(TextOut& out, bool multiline_allowed);
  bool parse_literal_string(TextOut& out, bool multiline_allowed);
  bool parse_multiline_body(TextOut& out, char quote);
  bool parse_value(Value& out, std::size_t holder_depth);
  bool parse_decorated_value(Value& value, std::size_t depth, std::size_t prefix_start);
  bool parse_scalar(Value& out);
  bool parse_array(Value& out, std::size_t depth);
  bool parse_inline_table(Value& out, std::size_t depth);
  bool insert_inline(InlineRef table, std::vector<Key>& path, Value value, std::size_t depth);
  template <class Element, class Closed, class Comma>
  bool parse_list(char close, const char* unclosed, const char* expected, Element element, Closed closed, Comma comma);

  // -- lines --------------------------------------------------------------
  bool parse_line_end(Span& suffix, Span& line_ending, const char* after);
  bool parse_keyval(std::size_t prefix_start);
  bool parse_header(std::size_t prefix_start);

  std::string_view src_;
  Tree& tree_;
  std::size_t pos_ = 0;
  std::size_t next_position_ = 0;
  std::optional<TomlReadError> error_;
  // The table that the current section's key-value lines go to. It stays put
  // while the section lasts: only its own entries change until the next header.
  TableRef section_{};
  std::size_t section_depth_ = 0;
  std::string section_name_;
};

template <class Tree>
bool Parser<Tree>::scan_comment() {
  ++pos_;  // '#'
  while (!at_end()) {
    const char c = src_[pos_];
    if (c == '\n') break;
    if (c == '\r') {
      if (newline_length() == 2) break;
      return lone_carriage_return();
    }
    if (!is_comment_char(c)) return fail_at(pos_, "control character in a comment");
    ++pos_;
  }
  return true;
}

template <class Tree>
bool Parser<Tree>::skip_blanks_comments_newlines() {
  while (true) {
    skip_blanks();
    if (peek('#') && !scan_comment()) return false;
    if (const std::size_t n = newline_length()) {
      pos_ += n;
      continue;
    }
    if (peek('\r')) return lone_carriage_return();
    return true;
  }
}

template <class Tree>
std::optional<typename Tree::Key> Parser<Tree>::parse_key() {
  const std::size_t start = pos_;
  TextOut name(src_);
  if (peek('"')) {
    if (!parse_basic_string(name, false)) return std::nullopt;
  } else if (peek('\'')) {
    if (!parse_literal_string(name, false)) return std::nullopt;
  } else {
    while (!at_end() && is_bare_key_char(src_[pos_])) ++pos_;
    if (pos_ == start) {
      fail_at(pos_, "expected a key");
      return std::nullopt;
    }
    name.keep(start, pos_);
  }
  return tree_.key(name, Span{start, pos_});
}

// Keys separated by dots, each with the blanks around it; the blanks before
// the first and after the last key become the path's leaf decoration.
template <class Tree>
bool Parser<Tree>::parse_key_path(std::vector<Key>& keys) {
  while (true) {
    const std::size_t before = pos_;
    skip_blanks();
    const std::size_t start = pos_;
    std::optional<Key> key = parse_key();
    if (!key) return false;
    const std::size_t after = pos_;
    skip_blanks();
    tree_.dotted_decor(*key, Span{before, start}, Span{after, pos_});
    keys.push_back(std::move(*key));
    if (!peek('.')) break;
    ++pos_;
  }
  tree_.end_key_path(keys);
  return true;
}

template <class Tree>
bool Parser<Tree>::parse_escape(TextOut& out, bool multiline) {
  const std::size_t start = pos_;
  ++pos_;  // '\'
  if (at_end()) return fail_at(start, "incomplete escape sequence");
  const char c = src_[pos_++];
  const auto hex = [&](std::size_t digits) -> bool {
    char32_t code = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const int value = at_end() ? -1 : text::hex_digit_value(src_[pos_]);
      if (value < 0) return fail(Span{start, pos_}, fmt::format("expected {} hexadecimal digits in the escape", digits));
      ++pos_;
      code = code * 16 + static_cast<char32_t>(value);
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return fail(Span{start, pos_}, "escape is not a Unicode scalar value");
    out.push_code_point(code);
    return true;
  };
  switch (c) {
    case 'b': out.push('\b'); return true;
    case 't': out.push('\t'); return true;
    case 'n': out.push('\n'); return true;
    case 'f': out.push('\f'); return true;
    case 'r': out.push('\r'); return true;
    case 'e': out.push('\x1B'); return true;
    case '"': out.push('"'); return true;
    case '\\': out.push('\\'); return true;
    case 'x': return hex(2);
    case 'u': return hex(4);
    case 'U': return hex(8);
    default: break;
  }
  if (multiline) {
    // A backslash that ends a line drops the line break and the blanks and
    // line breaks after it.
    pos_ = start + 1;
    skip_blanks();
    if (newline_length() != 0) {
      while (true) {
        skip_blanks();
        const std::size_t n = newline_length();
        if (n == 0) break;
        pos_ += n;
      }
      // What follows is kept apart from what came before: `keep` sees the gap.
      if (peek('\r')) return lone_carriage_return();
      return true;
    }
  }
  return fail(Span{start, start + 2}, "invalid escape sequence");
}

template <class Tree>
bool Parser<Tree>::parse_basic_string(TextOut& out, bool multiline_allowed) {
  if (multiline_allowed && starts_with("\"\"\"")) return parse_multiline_body(out, '"');
  const std::size_t start = pos_;
  ++pos_;
  while (true) {
    const std::size_t run = pos_;
    while (pos_ < src_.size() && src_[pos_] != '"' && src_[pos_] != '\\' && !is_string_control(src_[pos_])) ++pos_;
    out.keep(run, pos_);
    if (at_end()) return fail(Span{start, pos_}, "unterminated string");
    const char c = src_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (!parse_escape(out, false)) return false;
    } else if (c == '\n' || c == '\r') {
      return fail_at(pos_, "line break in a single-line string");
    } else {
      return fail_at(pos_, "control character in a string");
    }
  }
}

template <class Tree>
bool Parser<Tree>::parse_literal_string(TextOut& out, bool multiline_allowed) {
  if (multiline_allowed && starts_with("'''")) return parse_multiline_body(out, '\'');
  const std::size_t start = pos_;
  ++pos_;
  while (pos_ < src_.size() && src_[pos_] != '\'' && !is_string_control(src_[pos_])) ++pos_;
  out.keep(start + 1, pos_);
  if (at_end()) return fail(Span{start, pos_}, "unterminated string");
  const char c = src_[pos_];
  if (c == '\'') {
    ++pos_;
    return true;
  }
  if (c == '\n' || c == '\r') return fail_at(pos_, "line break in a single-line string");
  return fail_at(pos_, "control character in a string");
}

// The body of a multi-line string after its three opening quotes: a line
// break right after them is dropped, line breaks read as "\n", and up to two
// quotes may stand right before the closing three.
template <class Tree>
bool Parser<Tree>::parse_multiline_body(TextOut& out, char quote) {
  const std::size_t start = pos_;
  pos_ += 3;
  pos_ += newline_length();
  while (true) {
    if (at_end()) return fail(Span{start, pos_}, "unterminated multi-line string");
    const char c = src_[pos_];
    if (c == quote) {
      std::size_t run = 0;
      while (pos_ + run < src_.size() && src_[pos_ + run] == quote) ++run;
      if (run >= 3) {
        // Quotes past the fifth are left to fail after the string.
        const std::size_t kept = std::min<std::size_t>(run - 3, 2);
        out.keep(pos_, pos_ + kept);
        pos_ += kept + 3;
        return true;
      }
      out.keep(pos_, pos_ + run);
      pos_ += run;
    } else if (c == '\\' && quote == '"') {
      if (!parse_escape(out, true)) return false;
    } else if (c == '\n') {
      out.keep(pos_, pos_ + 1);
      ++pos_;
    } else if (newline_length() == 2) {
      out.push('\n');
      pos_ += 2;
    } else if (c == '\r') {
      return lone_carriage_return();
    } else if (is_string_control(c)) {
      return fail_at(pos_, "control character in a string");
    } else {
      out.keep(pos_, pos_ + 1);
      ++pos_;
    }
  }
}

template <class Tree>
bool Parser<Tree>::parse_value(Value& out, std::size_t holder_depth) {
  const std::size_t start = pos_;
  if (at_end()) return fail_at(pos_, "expected a value");
  const char c = src_[pos_];
  if (c == '"' || c == '\'') {
    TextOut text(src_);
    if (!(c == '"' ? parse_basic_string(text, true) : parse_literal_string(text, true))) return false;
    out = tree_.string(text, Span{start, pos_});
  } else if (c == '[' || c == '{') {
    if (holder_depth + 1 > max_depth) return fail_at(pos_, std::string(messages::recursion_limit));
    if (!(c == '[' ? parse_array(out, holder_depth + 1) : parse_inline_table(out, holder_depth + 1))) return false;
  } else if (!parse_scalar(out)) {
    return false;
  }
  tree_.set_span(out, Span{start, pos_});
  return true;
}

template <class Tree>
bool Parser<Tree>::parse_scalar(Value& out) {
  const std::size_t start = pos_;
  std::size_t end = pos_;
  while (end < src_.size() && is_scalar_char(src_[end])) ++end;
  if (end == start) return fail_at(pos_, "expected a value");
  std::string_view token = src_.substr(start, end - start);
  // A date, a blank, then a time: one date-time.
  if (token.size() == 10 && looks_like_date(token) && end + 3 < src_.size() && src_[end] == ' ' &&
      looks_like_time(src_.substr(end + 1, 3))) {
    end += 1;
    while (end < src_.size() && is_scalar_char(src_[end])) ++end;
    token = src_.substr(start, end - start);
  }
  const Span span{start, end};
  ScalarKind kind;
  if (token == "true" || token == "false") {
    kind = ScalarKind::boolean;
  } else if (looks_like_date(token) || looks_like_time(token)) {
    auto parsed = parse_datetime(token);
    if (!parsed) return fail(span, parsed.error().display());
    kind = ScalarKind::datetime;
  } else if (!text::is_ascii_digit(token[0]) && token[0] != '+' && token[0] != '-' && token != "inf" && token != "nan") {
    return fail(span, "invalid value");
  } else if (token.size() > 1 && token[0] == '0' && (token[1] == 'x' || token[1] == 'o' || token[1] == 'b')) {
    if (!is_integer_literal(token)) return fail(span, "invalid integer");
    kind = ScalarKind::integer;
  } else if (token.find_first_of(".eE") != std::string_view::npos || token.ends_with("inf") || token.ends_with("nan")) {
    if (!is_float_literal(token)) return fail(span, "invalid float");
    kind = ScalarKind::floating;
  } else if (is_integer_literal(token)) {
    kind = ScalarKind::integer;
  } else {
    return fail(span, "invalid integer");
  }
  out = tree_.scalar(kind, token);
  pos_ = end;
  return true;
}

// The elements of an array or inline table, from the opening bracket
// through the closing one. `element` parses one element and what follows it
// up to `,` or the closing bracket; `closed` gets the text before a closing
// bracket that follows `[`, `{` or `,`; `comma` whether an element has one.
template <class Tree>
template <class Element, class Closed, class Comma>
bool Parser<Tree>::parse_list(char close, const char* unclosed, const char* expected, Element element, Closed closed,
                              Comma comma) {
  const std::size_t start = pos_;
  ++pos_;  // '[' or '{'
  while (true) {
    const std::size_t before = pos_;
    if (!skip_blanks_comments_newlines()) return false;
    if (at_end()) return fail(Span{start, start + 1}, unclosed);
    if (peek(close)) {
      closed(Span{before, pos_});
      ++pos_;
      return true;
    }
    if (!element(before) || !within_model_limit()) return false;
    const bool has_comma = peek(',');
    comma(has_comma);
    if (has_comma) {
      ++pos_;
      continue;
    }
    if (peek(close)) {
      ++pos_;
      return true;
    }
    if (at_end()) return fail(Span{start, start + 1}, unclosed);
    return fail_at(pos_, expected);
  }
}

// A value inside brackets or braces, with the blanks, comments and line
// breaks around it as its decoration.
template <class Tree>
bool Parser<Tree>::parse_decorated_value(Value& value, std::size_t depth, std::size_t prefix_start) {
  const std::size_t value_start = pos_;
  if (!parse_value(value, depth)) return false;
  const std::size_t value_end = pos_;
  if (!skip_blanks_comments_newlines()) return false;
  tree_.value_decor(value, Span{prefix_start, value_start}, Span{value_end, pos_});
  return true;
}

template <class Tree>
bool Parser<Tree>::parse_array(Value& out, std::size_t depth) {
  Array array = tree_.new_array();
  const bool parsed = parse_list(
      ']', "unclosed array, expected `]`", "expected `,` or `]` in an array",
      [&](std::size_t before) {
        Value element = tree_.placeholder();
        if (!parse_decorated_value(element, depth, before)) return false;
        tree_.push_element(array, std::move(element));
        return true;
      },
      [&](Span trailing) { tree_.trailing_array(array, trailing); },
      [&](bool comma) { tree_.trailing_comma_array(array, comma); });
  if (!parsed) return false;
  out = tree_.array_value(std::move(array));
  return true;
}

template <class Tree>
bool Parser<Tree>::parse_inline_table(Value& out, std::size_t depth) {
  Inline table = tree_.new_inline();
  const bool parsed = parse_list(
      '}', "unclosed inline table, expected `}`", "expected `,` or `}` in an inline table",
      [&](std::size_t before) {
        std::vector<Key> path;
        if (!parse_key_path(path)) return false;
        tree_.leaf_prefix(path.back(), Span{before, path.front().span()->start});
        if (!peek('=')) return fail_at(pos_, "expected `.` or `=` after a key");
        ++pos_;
        const std::size_t value_prefix = pos_;
        skip_blanks();
        Value value = tree_.placeholder();
        if (!parse_decorated_value(value, depth + path.size() - 1, value_prefix)) return false;
        return insert_inline(tree_.inline_ref(table), path, std::move(value), depth);
      },
      [&](Span trailing) { tree_.trailing_inline(table, trailing); },
      [&](bool comma) { tree_.trailing_comma_inline(table, comma); });
  if (!parsed) return false;
  out = tree_.inline_value(std::move(table));
  return true;
}

template <class Tree>
bool Parser<Tree>::insert_inline(InlineRef table, std::vector<Key>& path, Value value, std::size_t depth) {
  InlineRef current = table;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (const auto existing = tree_.find_inline(current, path[i].name())) {
      if (!tree_.is_dotted_inline(existing)) {
        return fail(*path[i].span(), fmt::format("duplicate key `{}` in inline table", names_of(path, i + 1)));
      }
      current = tree_.as_inline(existing);
    } else {
      if (depth + i + 1 > max_depth) return fail(*path[i].span(), std::string(messages::recursion_limit));
      current = tree_.add_dotted_inline(current, path[i]);
    }
  }
  if (tree_.find_inline(current, path.back().name())) {
    return fail(*path.back().span(), fmt::format("duplicate key `{}` in inline table", names_of(path, path.size())));
  }
  tree_.add_inline_leaf(current, path, std::move(value), next_position_++);
  return true;
}

// The rest of a key-value or header line: blanks and a comment (the suffix),
// then a line break or the end of the text.
template <class Tree>
bool Parser<Tree>::parse_line_end(Span& suffix, Span& line_ending, const char* after) {
  const std::size_t start = pos_;
  skip_blanks();
  if (peek('#') && !scan_comment()) return false;
  suffix = Span{start, pos_};
  if (at_end()) {
    line_ending = Span{pos_, pos_};
    return true;
  }
  if (const std::size_t n = newline_length()) {
    line_ending = Span{pos_, pos_ + n};
    pos_ += n;
    return true;
  }
  if (peek('\r')) return lone_carriage_return();
  return fail_at(pos_, fmt::format("expected a line break or a comment after {}", after));
}

template <class Tree>
bool Parser<Tree>::parse_keyval(std::size_t prefix_start) {
  const std::size_t key_start = pos_;
  std::vector<Key> path;
  if (!parse_key_path(path)) return false;
  tree_.leaf_prefix(path.back(), Span{prefix_start, key_start});
  if (!peek('=')) return fail_at(pos_, "expected `.` or `=` after a key");
  ++pos_;
  const std::size_t value_prefix = pos_;
  skip_blanks();
  const std::size_t value_start = pos_;
  Value value = tree_.placeholder();
  if (!parse_value(value, section_depth_ + path.size() - 1)) return false;
  Span suffix;
  Span line_ending;
  if (!parse_line_end(suffix, line_ending, "a value")) return false;
  tree_.value_decor(value, Span{value_prefix, value_start}, suffix);
  tree_.line_ending(path.back(), line_ending);

  TableRef table = section_;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const ItemRef item = tree_.find(table, path[i].name());
    if (!item) {
      if (section_depth_ + i + 1 > max_depth) return fail(*path[i].span(), std::string(messages::recursion_limit));
      table = tree_.add_dotted(table, path[i]);
    } else if (tree_.is_implicit_table(item)) {
      // A table that only a longer header implied may grow by dotted keys;
      // it then belongs to this section and takes no header of its own.
      table = tree_.make_dotted(item);
    } else {
      const std::string name = names_of(path, i + 1);
      if (tree_.is_table(item)) return fail(*path[i].span(), fmt::format("table `{}` is defined by a header and cannot be extended by dotted keys", name));
      if (tree_.is_array_of_tables(item)) return fail(*path[i].span(), fmt::format("array of tables `{}` cannot be extended by dotted keys", name));
      return fail(*path[i].span(), fmt::format("duplicate key `{}` in {}", path[i].name(), where(qualified(section_name_, path, i))));
    }
  }
  const Key& leaf = path.back();
  if (tree_.find(table, leaf.name())) {
    return fail(*leaf.span(), fmt::format("duplicate key `{}` in {}", leaf.name(), where(qualified(section_name_, path, path.size() - 1))));
  }
  tree_.add_leaf(table, path, std::move(value), next_position_++);
  return true;
}

template <class Tree>
bool Parser<Tree>::parse_header(std::size_t prefix_start) {
  const std::size_t start = pos_;
  const bool array = starts_with("[[");
  pos_ += array ? 2 : 1;
  std::vector<Key> path;
  if (!parse_key_path(path)) return false;
  if (!starts_with(array ? "]]" : "]")) return fail_at(pos_, array ? "expected `.` or `]]` in a table header" : "expected `.` or `]` in a table header");
  pos_ += array ? 2 : 1;
  const Span span{start, pos_};
  Span suffix;
  Span line_ending;
  if (!parse_line_end(suffix, line_ending, "a table header")) return false;
  const std::size_t position = next_position_++;

  TableRef table = tree_.root();
  std::size_t depth = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    ItemRef item = tree_.find(table, path[i].name());
    if (!item) {
      if (depth + 1 > max_depth) return fail(*path[i].span(), std::string(messages::recursion_limit));
      item = tree_.add_implied(table, path[i]);
    }
    if (tree_.is_table(item)) {
      table = tree_.as_table(item);
      depth += 1;
    } else if (tree_.is_array_of_tables(item)) {
      table = tree_.last_table(item);
      depth += 2;
    } else {
      return fail(*path[i].span(), fmt::format("key `{}` holds a value, not a table", names_of(path, i + 1)));
    }
    if (depth > max_depth) return fail(*path[i].span(), std::string(messages::recursion_limit));
  }

  const Key& leaf = path.back();
  const std::string name = names_of(path, path.size());
  ItemRef item = tree_.find(table, leaf.name());
  if (depth + (array ? 2 : 1) > max_depth) return fail(*leaf.span(), std::string(messages::recursion_limit));
  if (array) {
    if (!item) {
      item = tree_.add_array_of_tables(table, leaf);
    } else if (!tree_.is_array_of_tables(item)) {
      return fail(*leaf.span(), tree_.is_table(item) ? fmt::format("table `{}` is already defined and cannot become an array of tables", name)
                                                     : fmt::format("key `{}` is already defined", name));
    }
    section_ = tree_.append_table(item);
    section_depth_ = depth + 2;
  } else {
    if (!item) {
      item = tree_.add_table(table, leaf);
    } else if (!tree_.is_table(item) || !tree_.is_implicit_table(item) || tree_.is_dotted_table(item)) {
      if (tree_.is_array_of_tables(item)) return fail(*leaf.span(), fmt::format("array of tables `{}` cannot be redefined as a table", name));
      if (!tree_.is_table(item)) return fail(*leaf.span(), fmt::format("key `{}` is already defined", name));
      return fail(*leaf.span(), fmt::format("table `{}` is already defined", name));
    }
    section_ = tree_.as_table(item);
    section_depth_ = depth + 1;
  }
  // The tree may keep the section's table elsewhere once its header is read.
  section_ = tree_.define(section_, position, span, Span{prefix_start, start}, suffix, path, line_ending);
  section_name_ = name;
  return true;
}

template <class Tree>
std::expected<typename Tree::Result, TomlReadError> Parser<Tree>::run() {
  if (auto valid = text::validate_utf8(src_); !valid) {
    const std::size_t at = valid.error().valid_up_to;
    TomlReadError error(valid.error().display(), Span{at, at + 1});
    error.set_source(std::make_shared<const std::string>(text::decode_lossy(src_)));
    return std::unexpected(std::move(error));
  }
  section_ = tree_.root();
  // Editors may start a file with a byte-order mark: it is no part of the
  // document.
  if (src_.starts_with(byte_order_mark)) {
    tree_.byte_order_mark();
    pos_ = byte_order_mark.size();
  }
  std::size_t pending = pos_;  // start of the blank and comment lines before the next statement
  bool ok = true;
  while (ok) {
    skip_blanks();
    if (at_end()) break;
    const char c = src_[pos_];
    if (c == '#') {
      ok = scan_comment();
    } else if (const std::size_t n = newline_length()) {
      pos_ += n;
    } else if (c == '\r') {
      ok = lone_carriage_return();
    } else {
      ok = (c == '[' ? parse_header(pending) : parse_keyval(pending)) && within_model_limit();
      pending = pos_;
    }
  }
  if (!ok) {
    TomlReadError error = std::move(*error_);
    error.set_source(tree_.source_for_error());
    return std::unexpected(std::move(error));
  }
  return tree_.finish(Span{pending, src_.size()});
}

}  // namespace vorn::toml::parse
