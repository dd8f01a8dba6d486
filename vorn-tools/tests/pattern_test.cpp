/*
 * Checks LinePattern, which compiles a Unicode-aware regular expression and tests it against
 * single lines. The tests cover compile errors passed on from the engine, the required_literal a
 * matcher can search for before running the regex, and for_each_matching_line over a whole text.
 * That scan must agree with splitting the text by split_patch_lines and testing each line alone,
 * must number lines from a given start, and must stop once the callback returns false.
 * copy_for_thread yields a pattern that matches the same way.
 */
#include "vorn-tools/src/pattern.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vorn-tools/src/patch.hpp"

namespace vorn::tools {
namespace {

TEST(LinePattern, MatchesTheWholeUnicodeAwareLanguage) {
  // One x short of the 1001 the next pattern needs, so the counted repetition must be exact.
  const std::string thousand_x(1000, 'x');
  const struct {
    std::string pattern;
    std::string line;
    bool matches;
  } cases[] = {
      // Perl classes, inside and outside brackets, are Unicode-aware.
      {"^\\w+$", "caf\u00e9_\u0436\u0663", true},
      {"\\W", "caf\u00e9", false},
      {"^\\d$", "\u0663", true},
      {"^\\D$", "\u0663", false},
      {"^\\s$", "\u3000", true},
      {"^\\s$", "\u200b", false},
      {"^\\S$", "\u00a0", false},
      {"^[\\w-]+$", "\u00e9-x", true},
      {"^[^\\w]$", "\u00e9", false},
      {"^[\\W\\d]$", "7", true},
      {"^[\\S]$", "\u2003", false},
      {"(?i)^\u00c9T\u00c9$", "\u00e9t\u00e9", true},
      {"(?i)^k$", "\u212a", true},
      {"^(?P<w>\\w)(?<v>\\w)$", "ab", true},
      {"^$", "", true},
      {"", "", true},
      {"a.c", "a\u00e9c", true},
      // Word boundaries know the same word characters as \w.
      {"\\bve", "na\u00efve", false},
      {"\\bve", "a ve", true},
      {"\\b\u00fcber\\b", "ein \u00fcber alles", true},
      {"x\\B", "x\u00e9", true},
      {"(?-u:\\b)\u00e9", "x \u00e9", false},
      // Counted repetitions as large as the size limit allows.
      {"^x{1001}$", std::string(1001, 'x'), true},
      {"^x{1001}$", thousand_x, false},
      {"^(?:a{100}){100}$", std::string(10000, 'a'), true},
      {"x{2,}?y", "xxy", true},
      // Long property names, binary properties, scripts and categories.
      {"^\\p{White_Space}$", "\u2028", true},
      {"^\\p{Alphabetic}+$", "\u00e9\u0436\u4e2d", true},
      {"^\\p{Letter}$", "1", false},
      {"^\\p{Script=Greek}+$", "\u03a9\u03c9", true},
      {"^\\p{gc=Lu}$", "\u00c9", true},
      {"^\\p{gc=Lu}$", "\u00e9", false},
      {"^\\P{Greek}$", "a", true},
      {"^\\pL\\pN$", "\u00e93", true},
      // Class set operations: intersection, difference, symmetric difference.
      {"^[\\p{Greek}&&\\p{Lu}]$", "\u03a9", true},
      {"^[\\p{Greek}&&\\p{Lu}]$", "A", false},
      {"^[\\p{Greek}&&\\p{Lu}]$", "&", false},
      {"^[\\p{Greek}&&\\p{Lu}]$", "\u03c9", false},
      {"^[a-z--aeiou]$", "b", true},
      {"^[a-z--aeiou]$", "e", false},
      {"^[a-c~~b-d]$", "d", true},
      {"^[a-c~~b-d]$", "b", false},
      {"^[[:alpha:][:digit:]]+$", "a1", true},
      {"^[a[bc]]+$", "abc", true},
      // Verbose mode and the flags written inline.
      {"(?x) a b \\  c  # a comment", "ab c", true},
      {"(?x) a b c", "a b c", false},
      {"(?u)^\\w$", "\u00e9", true},
      {"(?-u:\\w)", "\u00e9", false},
      {"(?s)a.b", "a\rb", true},
      {"(?U)a+", "aa", true},
      {"(?m)^b", "ab", false},
      {"a(?i:B)c", "abc", true},
      {"a(?i:B)c", "aBC", false},
      // Anchors hold at the ends of the line, whatever the flags.
      {"\\Aab\\z", "ab", true},
      {"^b", "ab", false},
      {"a$", "ab", false},
      {"\\x{e9}\\u00E9\\x41", "\u00e9\u00e9A", true},
  };
  for (const auto& c : cases) {
    auto pattern = LinePattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
    EXPECT_EQ(pattern->matches_line(c.line), c.matches) << c.pattern << " on " << c.line;
  }
}

// Every message starts with "invalid regex: " followed by the engine's own text. Only the stable
// ones are compared whole; for the rest, just the start is compared.
TEST(LinePattern, RefusesWhatTheEngineRefuses) {
  const struct {
    std::string pattern;
    std::string message;  // the whole text, or its start when `whole` is false
    bool whole;
  } cases[] = {
      {"(", "invalid regex: regex parse error:\n    (\n    ^\nerror: unclosed group", true},
      {"x{4294967296}", "invalid regex: regex parse error:\n    x{4294967296}\n      ^^^^^^^^^^\n"
                        "error: decimal literal invalid", true},
      {std::string(251, '(') + "a" + std::string(251, ')'), "invalid regex: regex parse error:\n", false},
      {"(?<=a)b", "invalid regex: regex parse error:\n", false},
      {"a\\1", "invalid regex: regex parse error:\n", false},
      {"[a&&b]", "invalid regex: regex parse error:\n", false},
      {"\\w{1000}\\w{1000}", "invalid regex: Compiled regex exceeds size limit of 10485760 bytes.", true},
      {"(?<n>", "invalid regex: regex parse error:\n", false},
  };
  for (const auto& c : cases) {
    auto pattern = LinePattern::compile(c.pattern);
    ASSERT_FALSE(pattern) << c.pattern;
    if (c.whole) {
      EXPECT_EQ(pattern.error().message, c.message) << c.pattern;
    } else {
      EXPECT_TRUE(pattern.error().message.starts_with(c.message)) << c.pattern << ": " << pattern.error().message;
    }
  }
  // The nesting limit is 250 levels.
  EXPECT_TRUE(LinePattern::compile(std::string(250, '(') + "a" + std::string(250, ')')));
  auto deep = LinePattern::compile(std::string(251, '(') + "a" + std::string(251, ')'));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message.find("nest"), std::string::npos) << deep.error().message;
}

// The literal must occur in every line the pattern matches, and it is empty when no single run is
// certain, as with alternation or a "." splitting short runs. When ignore_case is set the text
// comes lowercased, the form find_literal's needle takes. In these cases a letter whose case
// variants reach beyond ASCII, like k with the Kelvin sign, is kept out of such a literal, and an
// inline (?i:...) group is enough to make the whole literal case-insensitive.
TEST(LinePattern, FindsTheLiteralEveryMatchingLineContains) {
  const struct {
    const char* pattern;
    const char* literal;
    bool ignore_case;
  } cases[] = {
      {"def render_cache", "def render_cache", false},
      {"^class Frame\\w*:$", "class Frame", false},
      {"\\w+_handler\\(\\d+\\)", "_handler(", false},
      {"a\\.b\\*cd", "a.b*cd", false},
      {"(ab|cd)wxyz", "wxyz", false},
      {"abcd?", "abc", false},
      {"abcd+", "abc", false},
      {"abc{2}def", "def", false},
      {"abcd{2,}ef{1,3}", "abc", false},
      {"caf\u00e9+", "caf", false},
      {"[]abc]def[[:alpha:]]ghi", "def", false},
      {"\\x41BCD\\p{Greek}EFGH\\pLIJK\\x4dNOPQ", "IJKMNOPQ", false},
      {"(?i)TODO: Fix", "todo: fix", true},
      {"(?is)ab.CDE", "cde", true},
      {"(?i)caf\u00e9 BAR", " bar", true},
      {"(?i)kelvin", "elvin", true},
      {"(?i)task", "", false},
      {"(?m)abc", "abc", false},
      {"x(?i:abc)defg", "xabcdefg", true},
      {"abcd|efgh", "", false},
      {"ab.cd", "", false},
      {"foo\\bbar$", "foobar", false},
      {"(?:abc)+x", "abc", false},
      {"(?:abc)*x", "", false},
      {"(?x) a b c d", "abcd", false},
      {"[abc&&c]def", "cdef", false},
      {"a\\nbcd", "bcd", false},
  };
  for (const auto& c : cases) {
    auto pattern = LinePattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->required_literal().text, c.literal) << c.pattern;
    EXPECT_EQ(pattern->required_literal().ignore_case, c.ignore_case) << c.pattern;
  }
}

// Whatever route for_each_matching_line takes, it must agree with testing
// every line on its own.
TEST(LinePattern, WholeTextSearchAgreesWithLineByLineTests) {
  const char* patterns[] = {"",        "^$",      "a$",      "^b",       "\\Aa",      "a\\z",      "(?-m:^a)",
                            "(?s)a.b", "[^x]",    "\\s",     "x|^",      "\\bfoo\\b", "a\nb",      "b\\s*$",
                            "(?m)^a",  "\\W$",    "^\\d+$",  "o{2}",     "[\r]",      "(?i)FOO",   "foo",
                            "foo$",    "^foo",    "b a",     "\\Afoo",   "foo\\b",    "\\d\\d\\d", "caf\u00e9",
                            "b\r",     "oo b",    "123$",    "(?i)FOO BAR", "(?i)kelvin", "(?i)^foo", "(?i)O B",
                            "\r$",     "(?s).",   "[\\s--\\n]", "(?m)$",  "\\B",       "a\\B"};
  const char* texts[] = {"",
                         "\n",
                         "a\nb\n",
                         "ab\n\nb a\nfoo bar\n\n",
                         "b  \na\nxx\nfoo",
                         "a\r\nb\r\n\r\nfoo\r",
                         "x\rb\nfoo\n123\n",
                         "\n\n\na",
                         "a\r\r\nb\r\r",
                         "caf\u00e9 foo\n\u0663\u0664\n",
                         "KELVIN\n\u212aelvin\nFoo Bar\r\nfOO bAR\n"};
  for (const char* source : patterns) {
    auto pattern = LinePattern::compile(source);
    ASSERT_TRUE(pattern) << source;
    for (const char* text : texts) {
      // The expected list comes from the same line splitting the matcher uses, so carriage returns
      // before line feeds are dropped and a final line feed adds no empty line. It counts from 1
      // to match the start passed below.
      std::vector<std::pair<std::uint64_t, std::string>> expected;
      std::uint64_t number = 0;
      for (std::string_view line : split_patch_lines(text)) {
        ++number;
        if (pattern->matches_line(line)) expected.emplace_back(number, std::string(line));
      }
      std::vector<std::pair<std::uint64_t, std::string>> found;
      // Returning true asks for every match, so the two lists must be equal in full.
      pattern->for_each_matching_line(text, 1, [&](std::uint64_t n, std::string_view line) {
        found.emplace_back(n, std::string(line));
        return true;
      });
      EXPECT_EQ(found, expected) << "pattern " << fmt::format("{:?}", source) << " text "
                                 << fmt::format("{:?}", text);
    }
  }
}

TEST(LinePattern, StopsWhenTheCallerHasEnoughAndNumbersFromTheFirstLine) {
  auto pattern = LinePattern::compile("x");
  ASSERT_TRUE(pattern);
  std::vector<std::uint64_t> numbers;
  pattern->for_each_matching_line("x\ny\nx\nx\n", 41, [&](std::uint64_t number, std::string_view) {
    numbers.push_back(number);
    return numbers.size() < 2;
  });
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{41, 43}));
}

TEST(LinePattern, CopiesForThreadsMatchAlike) {
  // The copy must agree with the original on each line, case folding and word boundaries included,
  // and must find the exact word in the second line.
  auto pattern = LinePattern::compile("(?i)\\bstra\u00dfe\\b");
  ASSERT_TRUE(pattern);
  const LinePattern copy = pattern->copy_for_thread();
  for (const char* line : {"die STRASSE", "die Stra\u00dfe", "Stra\u00dfen"}) {
    EXPECT_EQ(copy.matches_line(line), pattern->matches_line(line)) << line;
  }
  EXPECT_TRUE(copy.matches_line("die Stra\u00dfe"));
}

}  // namespace
}  // namespace vorn::tools
