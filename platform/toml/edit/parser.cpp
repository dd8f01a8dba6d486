// The TOML 1.1 parser behind `Document::parse`: one pass over the text that
// builds the format-keeping model, checks every rule of the format (keys
// defined once, tables defined once, dotted keys and headers that extend only
// what they may) and refuses nesting deeper than `detail::max_depth`.
//
// Every byte of the text lands in exactly one place of the model (a key, a
// value, a decoration, a line ending or the trailing text), which is what lets
// the renderer give the text back unchanged.

#include <memory>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
#include "platform/toml/edit/access.hpp"
#include "platform/toml/edit/document.hpp"
#include "platform/toml/messages.hpp"
#include "platform/toml/number.hpp"

namespace vorn::toml::edit {
namespace {

using detail::Access;
using detail::byte_order_mark;
using detail::max_depth;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Characters that can make up a number, boolean or date-time token.
bool is_scalar_char(char c) { return is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Control characters other than tab, which no string may hold raw.
bool is_string_control(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F; }

// A comment may hold tab and any character that is not a control character
// (C0 or DEL); the line break that ends it is not part of it.
bool is_comment_char(char c) { return c == '\t' || !is_string_control(c); }

bool looks_like_date(std::string_view token) {
  return token.size() >= 5 && is_digit(token[0]) && is_digit(token[1]) && is_digit(token[2]) && is_digit(token[3]) &&
         token[4] == '-';
}

bool looks_like_time(std::string_view token) {
  return token.size() >= 3 && is_digit(token[0]) && is_digit(token[1]) && token[2] == ':';
}

std::string names_of(const std::vector<Key>& keys, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '.';
    out += keys[i].name();
  }
  return out;
}

// The section's name followed by the first `count` keys of a dotted path.
std::string qualified(const std::string& section, const std::vector<Key>& path, std::size_t count) {
  if (count == 0) return section;
  return section.empty() ? names_of(path, count) : section + "." + names_of(path, count);
}

std::string where(std::string_view table) {
  return table.empty() ? std::string("document root") : fmt::format("table `{}`", table);
}

class Parser {
 public:
  explicit Parser(std::string_view source) : src_(source) {}

  std::expected<Document, TomlReadError> run();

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
  std::string_view slice(std::size_t from, std::size_t to) const { return src_.substr(from, to - from); }
  std::size_t newline_length() const {
    if (peek('\n')) return 1;
    if (peek('\r') && pos_ + 1 < src_.size() && src_[pos_ + 1] == '\n') return 2;
    return 0;
  }
  void skip_blanks() {
    while (peek(' ') || peek('\t')) ++pos_;
  }
  bool lone_carriage_return() { return fail_at(pos_, "carriage return without a line feed"); }
  bool scan_comment();
  bool skip_blanks_comments_newlines();

  // -- tokens -------------------------------------------------------------
  bool parse_key(Key& key);
  bool parse_key_path(std::vector<Key>& keys);
  bool parse_escape(std::string& out, bool multiline);
  bool parse_basic_string(std::string& out, bool multiline_allowed);
  bool parse_literal_string(std::string& out, bool multiline_allowed);
  bool parse_multiline_body(std::string& out, char quote);
  bool parse_value(Value& out, std::size_t holder_depth);
  bool parse_scalar(Value& out);
  bool parse_array(Value& out, std::size_t depth);
  bool parse_inline_table(Value& out, std::size_t depth);
  bool insert_inline(InlineTable& table, std::vector<Key>& path, Value value, std::size_t depth);

  // -- lines --------------------------------------------------------------
  bool parse_line_end(std::optional<std::string>& suffix, std::optional<std::string>& line_ending, const char* after);
  bool parse_keyval(std::size_t prefix_start);
  bool parse_header(std::size_t prefix_start);

  std::string_view src_;
  std::size_t pos_ = 0;
  std::size_t next_position_ = 0;
  std::optional<TomlReadError> error_;
  Document doc_;
  // The table that the current section's key-value lines go to. It stays put
  // while the section lasts: only its own entries change until the next header.
  Table* section_ = nullptr;
  std::size_t section_depth_ = 0;
  std::string section_name_;
};

bool Parser::scan_comment() {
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

bool Parser::skip_blanks_comments_newlines() {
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

bool Parser::parse_key(Key& key) {
  const std::size_t start = pos_;
  std::string name;
  if (peek('"')) {
    if (!parse_basic_string(name, false)) return false;
  } else if (peek('\'')) {
    if (!parse_literal_string(name, false)) return false;
  } else {
    while (!at_end() && is_bare_key_char(src_[pos_])) ++pos_;
    if (pos_ == start) return fail_at(pos_, "expected a key");
    name = std::string(slice(start, pos_));
  }
  key = Key(std::move(name));
  Access::repr(key) = std::string(slice(start, pos_));
  Access::span(key) = Span{start, pos_};
  return true;
}

// keys separated by dots, each with the blanks around it; the blanks before
// the first and after the last key become the path's leaf decoration, kept on
// the last key.
bool Parser::parse_key_path(std::vector<Key>& keys) {
  while (true) {
    const std::size_t before = pos_;
    skip_blanks();
    std::string prefix(slice(before, pos_));
    Key key("");
    if (!parse_key(key)) return false;
    const std::size_t after = pos_;
    skip_blanks();
    key.dotted_decor() = Decor{std::move(prefix), std::string(slice(after, pos_))};
    keys.push_back(std::move(key));
    if (!peek('.')) break;
    ++pos_;
  }
  Decor leaf{keys.front().dotted_decor().prefix, keys.back().dotted_decor().suffix};
  keys.front().dotted_decor().prefix = "";
  keys.back().dotted_decor().suffix = "";
  keys.back().leaf_decor() = std::move(leaf);
  return true;
}

bool Parser::parse_escape(std::string& out, bool multiline) {
  const std::size_t start = pos_;
  ++pos_;  // '\'
  if (at_end()) return fail_at(start, "incomplete escape sequence");
  const char c = src_[pos_++];
  const auto hex = [&](std::size_t digits) -> bool {
    char32_t code = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      if (at_end() || !is_hex_digit(src_[pos_])) return fail(Span{start, pos_}, fmt::format("expected {} hexadecimal digits in the escape", digits));
      const char h = src_[pos_++];
      code = code * 16 + static_cast<char32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return fail(Span{start, pos_}, "escape is not a Unicode scalar value");
    text::append_utf8(out, code);
    return true;
  };
  switch (c) {
    case 'b': out.push_back('\b'); return true;
    case 't': out.push_back('\t'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'r': out.push_back('\r'); return true;
    case 'e': out.push_back('\x1B'); return true;
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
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
      if (peek('\r')) return lone_carriage_return();
      return true;
    }
  }
  return fail(Span{start, start + 2}, "invalid escape sequence");
}

bool Parser::parse_basic_string(std::string& out, bool multiline_allowed) {
  if (multiline_allowed && starts_with("\"\"\"")) return parse_multiline_body(out, '"');
  const std::size_t start = pos_;
  ++pos_;
  while (true) {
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
    } else if (is_string_control(c)) {
      return fail_at(pos_, "control character in a string");
    } else {
      out.push_back(c);
      ++pos_;
    }
  }
}

bool Parser::parse_literal_string(std::string& out, bool multiline_allowed) {
  if (multiline_allowed && starts_with("'''")) return parse_multiline_body(out, '\'');
  const std::size_t start = pos_;
  ++pos_;
  while (true) {
    if (at_end()) return fail(Span{start, pos_}, "unterminated string");
    const char c = src_[pos_];
    if (c == '\'') {
      ++pos_;
      return true;
    }
    if (c == '\n' || c == '\r') return fail_at(pos_, "line break in a single-line string");
    if (is_string_control(c)) return fail_at(pos_, "control character in a string");
    out.push_back(c);
    ++pos_;
  }
}

// The body of a multi-line string after its three opening quotes: a line
// break right after them is dropped, line breaks read as "\n", and up to two
// quotes may stand right before the closing three.
bool Parser::parse_multiline_body(std::string& out, char quote) {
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
        out.append(kept, quote);
        pos_ += kept + 3;
        return true;
      }
      out.append(run, quote);
      pos_ += run;
    } else if (c == '\\' && quote == '"') {
      if (!parse_escape(out, true)) return false;
    } else if (const std::size_t n = newline_length()) {
      out.push_back('\n');
      pos_ += n;
    } else if (c == '\r') {
      return lone_carriage_return();
    } else if (is_string_control(c)) {
      return fail_at(pos_, "control character in a string");
    } else {
      out.push_back(c);
      ++pos_;
    }
  }
}

bool Parser::parse_value(Value& out, std::size_t holder_depth) {
  const std::size_t start = pos_;
  if (at_end()) return fail_at(pos_, "expected a value");
  const char c = src_[pos_];
  if (c == '"' || c == '\'') {
    out = Access::make_value(Value::Kind::string);
    std::string text;
    if (!(c == '"' ? parse_basic_string(text, true) : parse_literal_string(text, true))) return false;
    Access::text(out) = std::move(text);
    Access::repr(out) = std::string(slice(start, pos_));
  } else if (c == '[' || c == '{') {
    if (holder_depth + 1 > max_depth) return fail_at(pos_, std::string(messages::recursion_limit));
    if (!(c == '[' ? parse_array(out, holder_depth + 1) : parse_inline_table(out, holder_depth + 1))) return false;
  } else if (!parse_scalar(out)) {
    return false;
  }
  Access::span(out) = Span{start, pos_};
  return true;
}

bool Parser::parse_scalar(Value& out) {
  const std::size_t start = pos_;
  std::size_t end = pos_;
  while (end < src_.size() && is_scalar_char(src_[end])) ++end;
  if (end == start) return fail_at(pos_, "expected a value");
  std::string_view token = slice(start, end);
  // A date, a blank, then a time: one date-time.
  if (token.size() == 10 && looks_like_date(token) && end + 3 < src_.size() && src_[end] == ' ' &&
      looks_like_time(src_.substr(end + 1, 3))) {
    end += 1;
    while (end < src_.size() && is_scalar_char(src_[end])) ++end;
    token = slice(start, end);
  }
  const Span span{start, end};
  Value::Kind kind;
  if (token == "true" || token == "false") {
    kind = Value::Kind::boolean;
  } else if (looks_like_date(token) || looks_like_time(token)) {
    auto parsed = parse_datetime(token);
    if (!parsed) return fail(span, parsed.error().display());
    kind = Value::Kind::datetime;
  } else if (!is_digit(token[0]) && token[0] != '+' && token[0] != '-' && token != "inf" && token != "nan") {
    return fail(span, "invalid value");
  } else if (token.size() > 1 && token[0] == '0' && (token[1] == 'x' || token[1] == 'o' || token[1] == 'b')) {
    if (!is_integer_literal(token)) return fail(span, "invalid integer");
    kind = Value::Kind::integer;
  } else if (token.find_first_of(".eE") != std::string_view::npos || token.ends_with("inf") || token.ends_with("nan")) {
    if (!is_float_literal(token)) return fail(span, "invalid float");
    kind = Value::Kind::floating;
  } else if (is_integer_literal(token)) {
    kind = Value::Kind::integer;
  } else {
    return fail(span, "invalid integer");
  }
  out = Access::make_value(kind);
  Access::text(out) = std::string(token);
  pos_ = end;
  return true;
}

bool Parser::parse_array(Value& out, std::size_t depth) {
  const std::size_t start = pos_;
  ++pos_;  // '['
  Array array;
  while (true) {
    const std::size_t before = pos_;
    if (!skip_blanks_comments_newlines()) return false;
    if (at_end()) return fail(Span{start, start + 1}, "unclosed array, expected `]`");
    if (peek(']')) {
      Access::trailing(array) = std::string(slice(before, pos_));
      ++pos_;
      break;
    }
    const std::size_t value_start = pos_;
    Value element = Access::make_value(Value::Kind::boolean);
    if (!parse_value(element, depth)) return false;
    const std::size_t value_end = pos_;
    if (!skip_blanks_comments_newlines()) return false;
    element.decor() = Decor{std::string(slice(before, value_start)), std::string(slice(value_end, pos_))};
    array.values().push_back(std::move(element));
    Access::trailing_comma(array) = false;
    if (peek(',')) {
      ++pos_;
      Access::trailing_comma(array) = true;
      continue;
    }
    if (peek(']')) {
      ++pos_;
      break;
    }
    if (at_end()) return fail(Span{start, start + 1}, "unclosed array, expected `]`");
    return fail_at(pos_, "expected `,` or `]` in an array");
  }
  out = Value(std::move(array));
  return true;
}

bool Parser::parse_inline_table(Value& out, std::size_t depth) {
  const std::size_t start = pos_;
  ++pos_;  // '{'
  InlineTable table;
  while (true) {
    const std::size_t before = pos_;
    if (!skip_blanks_comments_newlines()) return false;
    if (at_end()) return fail(Span{start, start + 1}, "unclosed inline table, expected `}`");
    if (peek('}')) {
      Access::trailing(table) = std::string(slice(before, pos_));
      ++pos_;
      break;
    }
    std::vector<Key> path;
    if (!parse_key_path(path)) return false;
    path.back().leaf_decor().prefix = std::string(slice(before, path.front().span()->start));
    if (!peek('=')) return fail_at(pos_, "expected `.` or `=` after a key");
    ++pos_;
    const std::size_t value_prefix = pos_;
    skip_blanks();
    const std::size_t value_start = pos_;
    Value value = Access::make_value(Value::Kind::boolean);
    if (!parse_value(value, depth + path.size() - 1)) return false;
    const std::size_t value_end = pos_;
    if (!skip_blanks_comments_newlines()) return false;
    value.decor() = Decor{std::string(slice(value_prefix, value_start)), std::string(slice(value_end, pos_))};
    if (!insert_inline(table, path, std::move(value), depth)) return false;
    Access::trailing_comma(table) = false;
    if (peek(',')) {
      ++pos_;
      Access::trailing_comma(table) = true;
      continue;
    }
    if (peek('}')) {
      ++pos_;
      break;
    }
    if (at_end()) return fail(Span{start, start + 1}, "unclosed inline table, expected `}`");
    return fail_at(pos_, "expected `,` or `}` in an inline table");
  }
  out = Value(std::move(table));
  return true;
}

bool Parser::insert_inline(InlineTable& table, std::vector<Key>& path, Value value, std::size_t depth) {
  InlineTable* current = &table;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    Value* existing = current->get(path[i].name());
    if (existing == nullptr) {
      if (depth + i + 1 > max_depth) return fail(*path[i].span(), std::string(messages::recursion_limit));
      InlineTable dotted;
      dotted.set_dotted(true);
      Access::push_entry(*current, path[i], Value(std::move(dotted)));
      existing = current->get(path[i].name());
    } else if (!existing->is_inline_table() || !existing->as_inline_table()->is_dotted()) {
      return fail(*path[i].span(), fmt::format("duplicate key `{}` in inline table", names_of(path, i + 1)));
    }
    current = existing->as_inline_table();
  }
  Key& leaf = path.back();
  if (current->contains(leaf.name())) return fail(*leaf.span(), fmt::format("duplicate key `{}` in inline table", names_of(path, path.size())));
  Access::written_parents(leaf).assign(path.begin(), path.end() - 1);
  Access::position(leaf) = next_position_++;
  Access::push_entry(*current, std::move(leaf), std::move(value));
  return true;
}

// The rest of a key-value or header line: blanks and a comment (the suffix),
// then a line break or the end of the text.
bool Parser::parse_line_end(std::optional<std::string>& suffix, std::optional<std::string>& line_ending, const char* after) {
  const std::size_t start = pos_;
  skip_blanks();
  if (peek('#') && !scan_comment()) return false;
  suffix = std::string(slice(start, pos_));
  if (at_end()) {
    line_ending = "";
    return true;
  }
  if (const std::size_t n = newline_length()) {
    line_ending = std::string(slice(pos_, pos_ + n));
    pos_ += n;
    return true;
  }
  if (peek('\r')) return lone_carriage_return();
  return fail_at(pos_, fmt::format("expected a line break or a comment after {}", after));
}

bool Parser::parse_keyval(std::size_t prefix_start) {
  const std::size_t key_start = pos_;
  std::vector<Key> path;
  if (!parse_key_path(path)) return false;
  path.back().leaf_decor().prefix = std::string(slice(prefix_start, key_start));
  if (!peek('=')) return fail_at(pos_, "expected `.` or `=` after a key");
  ++pos_;
  const std::size_t value_prefix = pos_;
  skip_blanks();
  const std::size_t value_start = pos_;
  Value value = Access::make_value(Value::Kind::boolean);
  if (!parse_value(value, section_depth_ + path.size() - 1)) return false;
  value.decor().prefix = std::string(slice(value_prefix, value_start));
  Key& leaf = path.back();
  if (!parse_line_end(value.decor().suffix, Access::line_ending(leaf), "a value")) return false;

  Table* table = section_;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    Item* item = table->get(path[i].name());
    if (item == nullptr) {
      if (section_depth_ + i + 1 > max_depth) return fail(*path[i].span(), std::string(messages::recursion_limit));
      Table dotted;
      dotted.set_implicit(true);
      dotted.set_dotted(true);
      Access::push_entry(*table, path[i], Item(std::move(dotted)));
      item = table->get(path[i].name());
    } else if (Table* existing = item->as_table(); existing != nullptr && existing->is_implicit()) {
      // A table that only a longer header implied may grow by dotted keys;
      // it then belongs to this section and takes no header of its own.
      existing->set_dotted(true);
    } else {
      const std::string name = names_of(path, i + 1);
      if (item->is_table()) return fail(*path[i].span(), fmt::format("table `{}` is defined by a header and cannot be extended by dotted keys", name));
      if (item->is_array_of_tables()) return fail(*path[i].span(), fmt::format("array of tables `{}` cannot be extended by dotted keys", name));
      return fail(*path[i].span(), fmt::format("duplicate key `{}` in {}", path[i].name(), where(qualified(section_name_, path, i))));
    }
    table = item->as_table();
  }
  if (table->contains(leaf.name())) {
    return fail(*leaf.span(), fmt::format("duplicate key `{}` in {}", leaf.name(), where(qualified(section_name_, path, path.size() - 1))));
  }
  Access::written_parents(leaf).assign(path.begin(), path.end() - 1);
  Access::position(leaf) = next_position_++;
  Access::push_entry(*table, std::move(leaf), Item(std::move(value)));
  return true;
}

bool Parser::parse_header(std::size_t prefix_start) {
  const std::size_t start = pos_;
  const bool array = starts_with("[[");
  pos_ += array ? 2 : 1;
  std::vector<Key> path;
  if (!parse_key_path(path)) return false;
  if (!starts_with(array ? "]]" : "]")) return fail_at(pos_, array ? "expected `.` or `]]` in a table header" : "expected `.` or `]` in a table header");
  pos_ += array ? 2 : 1;
  const Span span{start, pos_};
  Decor decor{std::string(slice(prefix_start, start)), std::nullopt};
  std::optional<std::string> line_ending;
  if (!parse_line_end(decor.suffix, line_ending, "a table header")) return false;

  const std::size_t position = next_position_++;
  const auto define = [&](Table& table) {
    table.set_implicit(false);
    table.set_position(position);
    table.decor() = std::move(decor);
    Access::span(table) = span;
    Access::header_path(table) = path;
    Access::line_ending(table) = std::move(line_ending);
  };

  Table* table = &doc_.root();
  std::size_t depth = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    Item* item = table->get(path[i].name());
    if (item == nullptr) {
      if (depth + 1 > max_depth) return fail(*path[i].span(), std::string(messages::recursion_limit));
      Table implied;
      implied.set_implicit(true);
      Access::push_entry(*table, path[i], Item(std::move(implied)));
      item = table->get(path[i].name());
    }
    if (Table* next = item->as_table()) {
      table = next;
      depth += 1;
    } else if (ArrayOfTables* tables = item->as_array_of_tables()) {
      table = &tables->tables().back();
      depth += 2;
    } else {
      return fail(*path[i].span(), fmt::format("key `{}` holds a value, not a table", names_of(path, i + 1)));
    }
    if (depth > max_depth) return fail(*path[i].span(), std::string(messages::recursion_limit));
  }

  const Key& leaf = path.back();
  const std::string name = names_of(path, path.size());
  Item* item = table->get(leaf.name());
  if (depth + (array ? 2 : 1) > max_depth) return fail(*leaf.span(), std::string(messages::recursion_limit));
  if (array) {
    if (item == nullptr) {
      Access::push_entry(*table, leaf, Item(ArrayOfTables()));
      item = table->get(leaf.name());
    } else if (!item->is_array_of_tables()) {
      return fail(*leaf.span(), item->is_table() ? fmt::format("table `{}` is already defined and cannot become an array of tables", name)
                                                 : fmt::format("key `{}` is already defined", name));
    }
    std::vector<Table>& tables = item->as_array_of_tables()->tables();
    tables.emplace_back();
    define(tables.back());
    section_ = &tables.back();
    section_depth_ = depth + 2;
  } else {
    if (item == nullptr) {
      Access::push_entry(*table, leaf, Item(Table()));
      item = table->get(leaf.name());
    } else if (Table* existing = item->as_table(); existing == nullptr || !existing->is_implicit() || existing->is_dotted()) {
      if (item->is_array_of_tables()) return fail(*leaf.span(), fmt::format("array of tables `{}` cannot be redefined as a table", name));
      if (item->is_value()) return fail(*leaf.span(), fmt::format("key `{}` is already defined", name));
      return fail(*leaf.span(), fmt::format("table `{}` is already defined", name));
    }
    define(*item->as_table());
    section_ = item->as_table();
    section_depth_ = depth + 1;
  }
  section_name_ = name;
  return true;
}

std::expected<Document, TomlReadError> Parser::run() {
  if (auto valid = text::validate_utf8(src_); !valid) {
    const std::size_t at = valid.error().valid_up_to;
    TomlReadError error(valid.error().display(), Span{at, at + 1});
    error.set_source(std::make_shared<const std::string>(text::decode_lossy(src_)));
    return std::unexpected(std::move(error));
  }
  section_ = &doc_.root();
  // Editors may start a file with a byte-order mark: it is no part of the
  // document, but the document keeps it to render the text unchanged.
  if (src_.starts_with(byte_order_mark)) {
    Access::byte_order_mark(doc_) = true;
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
      ok = c == '[' ? parse_header(pending) : parse_keyval(pending);
      pending = pos_;
    }
  }
  if (!ok) {
    TomlReadError error = std::move(*error_);
    error.set_source(std::make_shared<const std::string>(src_));
    return std::unexpected(std::move(error));
  }
  Access::trailing(doc_) = std::string(src_.substr(pending));
  return std::move(doc_);
}

}  // namespace

std::expected<Document, TomlReadError> Document::parse(std::string_view text) { return Parser(text).run(); }

}  // namespace vorn::toml::edit
