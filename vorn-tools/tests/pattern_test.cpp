#include "vorn-tools/src/pattern.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vorn-tools/src/patch.hpp"

namespace vorn::tools {
namespace {

TEST(TranslatePattern, RewritesPerlClassesAndNamedGroupsOnly) {
  EXPECT_EQ(translate_pattern("a+(?:b|c)\\.\\\\d\\p{Greek}\\x{41}"), "a+(?:b|c)\\.\\\\d\\p{Greek}\\x{41}");
  EXPECT_EQ(translate_pattern("(?<year>x)(?<=y)"), "(?P<year>x)(?<=y)");
  EXPECT_TRUE(translate_pattern("\\d").starts_with("[\\x{30}-\\x{39}\\x{660}-\\x{669}"));
  EXPECT_TRUE(translate_pattern("\\D").starts_with("[^\\x{30}-\\x{39}"));
  EXPECT_TRUE(translate_pattern("[\\d_]").starts_with("[\\x{30}-\\x{39}"));
  EXPECT_TRUE(translate_pattern("[\\d_]").ends_with("_]"));
  EXPECT_TRUE(translate_pattern("[\\D]").starts_with("[\\x{0}-\\x{2F}\\x{3A}-"));
  EXPECT_EQ(translate_pattern("[[:alpha:]\\]]"), "[[:alpha:]\\]]");
}

TEST(LinePattern, PerlClassesAreUnicodeAware) {
  const struct {
    const char* pattern;
    const char* line;
    bool matches;
  } cases[] = {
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
      {"^(?P<w>\\w)(?<v>\\w)$", "ab", true},
      {"^$", "", true},
      {"", "", true},
      {"a.c", "a\u00e9c", true},
  };
  for (const auto& c : cases) {
    auto pattern = LinePattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
    EXPECT_EQ(pattern->matches_line(c.line), c.matches) << c.pattern << " on " << c.line;
  }
}

TEST(LinePattern, RefusesBadPatternsAndDeepNesting) {
  auto unclosed = LinePattern::compile("(");
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error().message, "invalid regex: missing ): (");
  auto lookbehind = LinePattern::compile("(?<=a)b");
  ASSERT_FALSE(lookbehind);
  EXPECT_TRUE(lookbehind.error().message.starts_with("invalid regex: "));
  EXPECT_TRUE(LinePattern::compile(std::string(250, '(') + "a" + std::string(250, ')')));
  auto deep = LinePattern::compile(std::string(251, '(') + "a" + std::string(251, ')'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "invalid regex: expression nests more than 250 levels deep");
  auto huge = LinePattern::compile("\\w{1000}\\w{1000}");
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().message.starts_with("invalid regex: ")) << huge.error().message;
}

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
      {"\\x41BCD\\p{Greek}EFGH\\pLIJK\\101MNOPQ", "MNOPQ", false},
      {"(?i)TODO: Fix", "todo: fix", true},
      {"(?is)ab.CDE", "cde", true},
      {"(?i)caf\u00e9 BAR", " bar", true},
      {"(?i)kelvin", "elvin", true},
      {"(?i)task", "", false},
      {"(?m)abc", "abc", false},
      {"x(?i:abc)defg", "", false},
      {"(?i)abc(?-i)def", "", false},
      {"abcd|efgh", "", false},
      {"ab.cd", "", false},
      // A quantifier after a flag group or quoted text repeats the character before it.
      {"barK(?m)*", "bar", false},
      {"abcd(?s)(?U)?e", "abc", false},
      {"\\Qabcd\\E*", "", false},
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
  const char* patterns[] = {"",        "^$",      "a$",      "^b",      "\\Aa",     "a\\z",       "(?-m:^a)",
                            "(?s)a.b", "[^x]",    "\\s",     "x|^",     "\\bfoo\\b", "a\nb",       "b\\s*$",
                            "(?m)^a",  "\\W$",    "^\\d+$",  "o{2}",    "[\r]",     "(?i)FOO",
                            "foo",     "foo$",    "^foo",    "b a",     "\\Afoo",  "foo\\b",     "\\d\\d\\d",
                            "caf\u00e9", "b\r",  "oo b",    "123$",    "(?i)FOO BAR", "(?i)kelvin",
                            "(?i)^foo", "(?i)O B", "foo(?m)*", "fooo(?s)?", "\\Qfoo\\E?"};
  const char* texts[] = {"",
                         "\n",
                         "a\nb\n",
                         "ab\n\nb a\nfoo bar\n\n",
                         "b  \na\nxx\nfoo",
                         "a\r\nb\r\n\r\nfoo\r",
                         "x\rb\nfoo\n123\n",
                         "\n\n\na",
                         "caf\u00e9 foo\n\u0663\u0664\n",
                         "KELVIN\n\u212aelvin\nFoo Bar\r\nfOO bAR\n"};
  for (const char* source : patterns) {
    auto pattern = LinePattern::compile(source);
    ASSERT_TRUE(pattern) << source;
    for (const char* text : texts) {
      std::vector<std::pair<std::uint64_t, std::string>> expected;
      std::uint64_t number = 0;
      for (std::string_view line : split_patch_lines(text)) {
        ++number;
        if (pattern->matches_line(line)) expected.emplace_back(number, std::string(line));
      }
      std::vector<std::pair<std::uint64_t, std::string>> found;
      pattern->for_each_matching_line(text, [&](std::uint64_t n, std::string_view line) {
        found.emplace_back(n, std::string(line));
        return true;
      });
      EXPECT_EQ(found, expected) << "pattern " << fmt::format("{:?}", source) << " text "
                                 << fmt::format("{:?}", text);
    }
  }
}

TEST(LinePattern, StopsWhenTheCallerHasEnough) {
  auto pattern = LinePattern::compile("x");
  ASSERT_TRUE(pattern);
  int calls = 0;
  pattern->for_each_matching_line("x\nx\nx\n", [&](std::uint64_t, std::string_view) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vorn::tools
