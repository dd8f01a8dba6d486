/*
 * Draws random TOML configuration trees and writes them out as text. Draw wraps one 64-bit
 * Mersenne Twister, and every choice, shuffles included, goes through it, so one seed with the
 * same order of calls gives the same output on a given standard library. Scalars are spelled as
 * TOML literals when drawn and kept in a Tree. Layout then only decides where each entry goes
 * (header, array of tables, dotted key or inline), drawing from the same Draw as it does.
 */
#include "vorn-core/tests/config_generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/toml/syntax.hpp"

namespace vorn::core::config::testing {
namespace {

// Characters for drawn texts and names, among them tab, line feed, both quotes, backslash and TOML
// punctuation, plus three beyond ASCII. One of those is above U+FFFF, so the \U escape gets used.
constexpr Glyph glyphs[] = {
    {"a", U'a'},   {"Z", U'Z'},   {"0", U'0'},   {" ", U' '},        {"_", U'_'},
    {"-", U'-'},   {".", U'.'},   {"#", U'#'},   {"=", U'='},        {"[", U'['},
    {"'", U'\''},  {"\"", U'"'},  {"\\", U'\\'}, {"\t", U'\t'},      {"\n", U'\n'},
    {"\xc3\xa9", U'\u00e9'},      {"\xe2\x82\xac", U'\u20ac'},       {"\xf0\x9f\x98\x80", U'\U0001f600'},
};

std::string raw(std::span<const Glyph> run) {
  std::string out;
  for (const Glyph& glyph : run) out += glyph.bytes;
  return out;
}

// Meant for ASCII: each byte becomes one glyph whose code is that byte.
std::vector<Glyph> glyphs_of(std::string_view ascii) {
  std::vector<Glyph> run;
  for (std::size_t i = 0; i < ascii.size(); ++i) run.push_back(Glyph{ascii.substr(i, 1), char32_t(ascii[i])});
  return run;
}

// Zero-padded upper-case hex, filled from the right four bits at a time: 0xE9 at width 4 gives
// "00E9".
std::string hex(char32_t code, int width) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out(width, '0');
  for (int i = width - 1; i >= 0; --i, code >>= 4) out[i] = digits[code & 15];
  return out;
}

// The do-while writes one digit even for zero, so 0 gives "0"; 10 in base 2 gives "1010".
std::string in_base(std::uint64_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[value % base]);
    value /= base;
  } while (value != 0);
  return out;
}

bool has(std::span<const Glyph> run, char32_t code) {
  return std::ranges::any_of(run, [code](const Glyph& glyph) { return glyph.code == code; });
}

}  // namespace

// Uniform over 0 to bound - 1; bound must be positive.
std::size_t Draw::below(std::size_t bound) {
  return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
}

std::vector<Glyph> Draw::glyph_run() {
  std::vector<Glyph> run(below(9));
  for (Glyph& glyph : run) glyph = glyphs[below(std::size(glyphs))];
  return run;
}

Tree Draw::text() { return Tree::scalar(spell_string(glyph_run())); }

Tree Draw::texts() {
  return list(4, [](Draw& d) { return d.text(); });
}

Tree Draw::counts(std::uint64_t max) {
  return list(4, [max](Draw& d) { return d.count(max); });
}

Tree Draw::flag() { return Tree::scalar(chance(50) ? "true" : "false"); }

std::string Draw::spell_string(std::span<const Glyph> run) {
  // Each form is tried with equal odds. A literal form that its characters cannot hold falls
  // through to a basic string, which can hold anything.
  switch (below(4)) {
    case 1:
      if (!has(run, U'\'') && !has(run, U'\n')) return "'" + raw(run) + "'";
      break;
    case 2: {
      // A line feed right after the opening quotes would be trimmed.
      std::string out = "\"\"\"";
      for (std::size_t i = 0; i < run.size(); ++i) {
        const bool raw_line_feed = run[i].code == U'\n' && i > 0;
        // Only later line feeds and tabs stay raw. escaped() escapes every quote, so no run of
        // three quotes can end the string early.
        out += raw_line_feed || run[i].code == U'\t' ? std::string(run[i].bytes) : escaped(run[i]);
      }
      return out + "\"\"\"";
    }
    case 3:
      if (!has(run, U'\'') && (run.empty() || run.front().code != U'\n')) return "'''" + raw(run) + "'''";
      break;
    default:
      break;
  }
  std::string out = "\"";
  for (const Glyph& glyph : run) out += escaped(glyph);
  return out + "\"";
}

// What a basic string must escape is escaped; the rest is raw or escaped by
// chance.
std::string Draw::escaped(const Glyph& glyph) {
  // A basic string cannot hold a raw quote, backslash or line feed, so these are always escaped; a
  // tab may stay raw.
  switch (glyph.code) {
    case U'"': return "\\\"";
    case U'\\': return "\\\\";
    case U'\n': return chance(50) ? "\\n" : "\\u000A";
    case U'\t': return chance(50) ? "\\t" : "\t";
    default: break;
  }
  if (chance(70)) return std::string(glyph.bytes);
  return glyph.code > 0xffff || chance(30) ? "\\U" + hex(glyph.code, 8) : "\\u" + hex(glyph.code, 4);
}

Tree Draw::count(std::uint64_t max) { return count_from(0, max); }

Tree Draw::nonzero_count(std::uint64_t max) { return count_from(1, max); }

// The bounds, or a value between them skewed towards small ones.
Tree Draw::count_from(std::uint64_t min, std::uint64_t max) {
  // The uniform draw is shifted right by 0 to 63 bits so that small values dominate. max() lifts a
  // value shifted below min back up: with min 1, a draw of 5 shifted by 3 gives 0, which is
  // written as 1.
  std::uint64_t value = min;
  switch (below(4)) {
    case 0: value = min; break;
    case 1: value = max; break;
    default: value = std::uniform_int_distribution<std::uint64_t>(min, max)(random_) >> below(64); break;
  }
  return Tree::scalar(spell_integer(std::max(value, min)));
}

std::string Draw::spell_integer(std::uint64_t value) {
  switch (below(6)) {
    case 0: return "0x" + in_base(value, 16, chance(50));
    case 1: return "0o" + in_base(value, 8, false);
    case 2: return "0b" + in_base(value, 2, false);
    case 3: return "+" + std::to_string(value);
    // The first digit is written before the loop, so underscores fall only between digits, never
    // first, last or doubled, as TOML requires.
    case 4: {
      const std::string digits = std::to_string(value);
      std::string out(1, digits.front());
      for (std::size_t i = 1; i < digits.size(); ++i) {
        if (chance(30)) out += '_';
        out += digits[i];
      }
      return out;
    }
    default: return std::to_string(value);
  }
}

// One to `max` decimal digits, the first not a zero unless alone, now and
// then split by underscores.
std::string Draw::digits(std::size_t max) {
  const std::size_t size = 1 + below(max);
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0 && chance(15)) out += '_';
    // With more than one digit the first is 1 to 9, so no drawn part has a leading zero.
    out += static_cast<char>('0' + (i == 0 && size > 1 ? 1 + below(9) : below(10)));
  }
  return out;
}

Tree Draw::number() {
  static constexpr std::string_view signs[] = {"", "+", "-"};
  const std::string sign(signs[below(3)]);
  // Case 0 is a signed infinity, and case 1 an integer that ignores the drawn sign. Case 2 gives
  // digits with an exponent and no point; the rest give a point form, with an exponent 30% of the
  // time. Each exponent draws its own sign.
  switch (below(5)) {
    case 0: return Tree::scalar(sign + "inf");
    case 1: return count(max_i64);
    case 2: return Tree::scalar(sign + digits(6) + (chance(50) ? "e" : "E") + std::string(signs[below(3)]) + digits(2));
    default: {
      std::string out = sign + digits(8) + "." + digits(8);
      if (chance(30)) out += (chance(50) ? "e" : "E") + std::string(signs[below(3)]) + digits(2);
      return Tree::scalar(out);
    }
  }
}

Tree Draw::one_of(std::span<const std::string_view> words) { return unit_word(words[below(words.size())]); }

Tree Draw::unit_word(std::string_view word) {
  switch (below(3)) {
    case 0: return Tree::table({{std::string(word), Tree::table({})}});
    case 1: return Tree::table({{std::string(word), Tree::array({})}});
    default: return bare_word(word);
  }
}

// Goes through glyphs_of, so the word must be ASCII.
Tree Draw::bare_word(std::string_view word) { return Tree::scalar(spell_string(glyphs_of(word))); }

Tree Draw::record_form(const engine::RecordTable& record, Tree::Entries fields) {
  // ranges::equal also fails on a different count, so a missing, extra or misplaced field fails
  // the test; the tree is still returned.
  const bool every_key = std::ranges::equal(record.keys(), fields, [](std::string_view key, const auto& field) {
    return key == field.first;
  });
  if (!every_key) ADD_FAILURE() << "the generator of " << record.name() << " does not give every key in order";
  // Only a record that takes the positional form may become an array of its values in key order,
  // with the names dropped.
  if (!record.takes_positional_form() || !chance(20)) return Tree::table(std::move(fields));
  std::vector<Tree> values;
  for (auto& field : fields) values.push_back(std::move(field.second));
  return Tree::array(std::move(values));
}

std::string Draw::fresh_name(const Tree::Entries& taken) {
  // Keeps drawing until the name differs from every taken one; the empty name can be drawn too.
  while (true) {
    std::string name = raw(glyph_run());
    if (std::ranges::none_of(taken, [&](const auto& entry) { return entry.first == name; })) return name;
  }
}

namespace {

// document() moves the text out of out_, so each Layout serves one call, as lay_out uses it.
class Layout {
 public:
  explicit Layout(Draw& draw) : draw_(draw) {}

  std::string document(const Tree& root) {
    body("", root);
    return std::move(out_);
  }

 private:
  std::string key(std::string_view name) {
    // Otherwise the key is quoted. The glyph set holds no control characters besides tab and line
    // feed, so every other byte stays raw.
    if (toml::is_bare_key(name) && draw_.chance(90)) return std::string(name);
    std::string out = "\"";
    for (char c : name) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
    }
    return out + "\"";
  }

  std::string dotted_key(std::string_view prefix, std::string_view name) {
    return std::string(prefix) + (draw_.chance(20) ? " . " : ".") + key(name);
  }

  void comment() {
    // A comment that looks like an entry, or a blank line, which the reader must skip.
    if (draw_.chance(10)) out_ += draw_.chance(50) ? "# note = [\"x\"]\n" : "\n";
  }

  std::string inline_value(const Tree& tree) {
    switch (tree.kind) {
      case Tree::Kind::scalar: return tree.literal;
      case Tree::Kind::array: {
        // Now and then spread over lines, with or without a trailing comma.
        const bool spread = draw_.chance(20);
        std::string out = "[";
        for (std::size_t i = 0; i < tree.items.size(); ++i) {
          if (i > 0) out += ",";
          out += spread ? "\n  " : (i > 0 ? " " : "");
          out += inline_value(tree.items[i]);
        }
        // A trailing comma comes only when the array is spread over lines and not empty; inline
        // tables stay on one line with none.
        if (spread && !tree.items.empty()) out += draw_.chance(50) ? ",\n" : "\n";
        return out + "]";
      }
      case Tree::Kind::table: {
        auto entries = tree.entries;
        draw_.shuffle(entries);
        std::string out = "{";
        for (std::size_t i = 0; i < entries.size(); ++i) {
          out += i > 0 ? ", " : " ";
          out += key(entries[i].first) + " = " + inline_value(entries[i].second);
        }
        return out + (entries.empty() ? "}" : " }");
      }
    }
    return {};
  }

  // The entries of a table as dotted keys under `prefix`.
  void dotted(const std::string& prefix, const Tree& table) {
    auto entries = table.entries;
    draw_.shuffle(entries);
    for (const auto& [name, value] : entries) {
      const std::string path = dotted_key(prefix, name);
      // An empty table always goes inline as {}, since dotting it would write no key at all.
      if (value.kind == Tree::Kind::table && !value.entries.empty() && draw_.chance(50)) {
        dotted(path, value);
      } else {
        out_ += path + " = " + inline_value(value) + "\n";
      }
    }
  }

  // The body of the root or of a header table at `path`: its entries on
  // lines of their own, then the tables and arrays of tables it leaves to
  // headers.
  void body(const std::string& path, const Tree& table) {
    auto entries = table.entries;
    draw_.shuffle(entries);
    std::vector<std::pair<std::string, const Tree*>> headers, arrays;
    // Every plain key line goes out in this loop and headers only after it, because in TOML each
    // key line after a header belongs to that header's table.
    for (const auto& [name, value] : entries) {
      comment();
      const bool is_table = value.kind == Tree::Kind::table;
      const bool holds_tables =
          value.kind == Tree::Kind::array && !value.items.empty() &&
          std::ranges::all_of(value.items, [](const Tree& item) { return item.kind == Tree::Kind::table; });
      if (is_table && draw_.chance(40)) {
        headers.emplace_back(name, &value);
      } else if (holds_tables && draw_.chance(50)) {
        arrays.emplace_back(name, &value);
      } else if (is_table && !value.entries.empty() && draw_.chance(40)) {
        dotted(key(name), value);
      } else {
        out_ += key(name) + " = " + inline_value(value) + "\n";
      }
    }
    for (const auto& [name, value] : headers) {
      // Headers join keys that are already quoted: path "context" and name "semantic" give
      // "[context.semantic]", under which the body's own headers nest.
      const std::string header = path.empty() ? key(name) : path + "." + key(name);
      out_ += "\n[" + header + "]\n";
      body(header, *value);
    }
    for (const auto& [name, value] : arrays) {
      const std::string header = path.empty() ? key(name) : path + "." + key(name);
      // Each item gets its own [[header]] and body; sub-headers written in that body attach to the
      // item just opened.
      for (const Tree& item : value->items) {
        out_ += "\n[[" + header + "]]\n";
        body(header, item);
      }
    }
  }

  Draw& draw_;
  std::string out_;
};

}  // namespace

std::string lay_out(const Tree& root, Draw& draw) { return Layout(draw).document(root); }

}  // namespace vorn::core::config::testing
