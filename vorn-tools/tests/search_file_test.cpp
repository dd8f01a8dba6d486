// Line search agrees with testing each line alone: on generated patterns of
// the whole syntax and generated texts, through the whole-text search and
// through files read in small chunks and split into ranges.
//
// VORN_SEARCH_CROSS_CHECK=N runs N pattern/text pairs instead of the default.

#include "vorn-tools/src/search_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <random>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/testing/scratch_dir.hpp"
#include "vorn-tools/src/patch.hpp"

namespace vorn::tools {
namespace {

using Lines = std::vector<std::pair<std::uint64_t, std::string>>;

// Valid patterns (mostly) of the whole syntax, small enough to compile fast.
class PatternGenerator {
 public:
  // Seeds its own engine, so one seed always yields the same sequence of patterns.
  explicit PatternGenerator(std::uint32_t seed) : random_(seed) {}

  std::string pattern() {
    static const char* const flags[] = {"", "", "", "(?i)", "(?m)", "(?s)", "(?U)", "(?x)", "(?is)"};
    // Three of the nine flag entries are empty, so about a third of patterns carry no flag group.
    // The body starts with three levels of group nesting allowed.
    return flags[pick(std::size(flags))] + alternation(3);
  }

 private:
  // Draws uniformly from 0 to n-1 inclusive. Every call advances random_, so the order of calls
  // fixes which pattern a seed gives.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::string alternation(int depth) {
    std::string out = sequence(depth);
    while (pick(5) == 0) out += "|" + sequence(depth);
    return out;
  }

  std::string sequence(int depth) {
    std::string out;
    // Zero to three items, so a branch may be empty and patterns such as "" or "a|" can occur.
    const std::size_t items = pick(4);
    for (std::size_t i = 0; i < items; ++i) out += repeated(depth);
    return out;
  }

  std::string repeated(int depth) {
    static const char* const quantifiers[] = {"?", "*", "+", "{2}", "{1,3}", "{2,}", "*?", "+?", "{0,2}?"};
    std::string out = atom(depth);
    // One atom in four takes a quantifier, and that atom may itself be a group, which gives nested
    // repetition.
    if (pick(4) == 0) out += quantifiers[pick(std::size(quantifiers))];
    return out;
  }

  std::string atom(int depth) {
    static const char* const atoms[] = {
        "a",  "b",   "A",    "\u00e9", "\u00c9", " ",    "1",     "k",      "K",        "\u017f",   "\u03a9",
        "x",  ".",   "\\.",  "\\w",    "\\W",    "\\d",  "\\s",   "\\S",    "\\b",      "\\B",      "^",
        "$",  "\\A", "\\z",  "\\r",    "\\n",    "\\t",  "[ab]",  "[^a]",   "[a-c\u00e9]", "\\pL",  "\\p{Greek}",
        "\\p{Lu}", "[\\w--b]", "[\\p{Greek}&&\\p{Lu}]", "[a-z~~k-q]", "\\x{e9}", "(?-u:\\b)", "[[:alpha:]]",
        "\\p{White_Space}", "[\\r\\n]"};
    // Groups appear only while depth remains, for one atom in six. Depth drops by one per level,
    // so nesting ends three levels below pattern().
    if (depth > 0 && pick(6) == 0) {
      static const char* const opens[] = {"(", "(?:", "(?i:", "(?s:", "(?m:", "(?-i:", "(?P<g>", "(?U:"};
      std::string open = opens[pick(std::size(opens))];
      // groups_ is never reset, so names run g1, g2, ... across every pattern this generator
      // builds and never repeat.
      if (open == "(?P<g>") open = fmt::format("(?P<g{}>", ++groups_);
      return open + alternation(depth - 1) + ")";
    }
    return atoms[pick(std::size(atoms))];
  }

  std::mt19937 random_;
  int groups_ = 0;
};

std::string generate_text(std::mt19937& random) {
  static const char* const pieces[] = {"a", "b", "A", "\u00e9", "\u00c9", " ", "1", "k", "K", "\u212a", "\u017f",
                                       "\u03a9", "\u03c9", "x", "\t", "\r", "\n", "\r\n", "\n", "ab", "\u3000"};
  std::string text;
  // From 0 to 30 pieces, so empty texts occur. The pieces mix "\n", "\r\n" and lone "\r" with
  // cased letters and non-ASCII letters.
  const std::size_t pieces_count = std::uniform_int_distribution<std::size_t>(0, 30)(random);
  for (std::size_t i = 0; i < pieces_count; ++i) {
    text += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
  }
  return text;
}

// The reference result: each line from split_patch_lines is tested alone with matches_line and
// numbered from 1.
Lines line_by_line(const LinePattern& pattern, std::string_view text) {
  Lines lines;
  std::uint64_t number = 0;
  for (std::string_view line : split_patch_lines(text)) {
    ++number;
    if (pattern.matches_line(line)) lines.emplace_back(number, std::string(line));
  }
  return lines;
}

Lines whole_text(const LinePattern& pattern, std::string_view text) {
  Lines lines;
  // Numbering starts at 1 to agree with line_by_line, and returning true lets the walk go on to
  // every line.
  pattern.for_each_matching_line(text, 1, [&](std::uint64_t number, std::string_view line) {
    lines.emplace_back(number, std::string(line));
    return true;
  });
  return lines;
}

// The file searched in the given ranges, joined as the search joins the
// parts of a large file; nothing when a range was not searched.
std::optional<Lines> through_ranges(FileSearcher& searcher, const std::string& path,
                                    const std::vector<std::uint64_t>& cuts) {
  // This flag is never set, so a range ends only at its bounds or at MAX_HITS.
  const std::atomic<bool> never{false};
  auto file = open_searched_file(path.c_str());
  if (!file) return std::nullopt;
  Lines lines;
  std::uint64_t lines_before = 0;
  // Each adjacent pair of cuts bounds one range. The last pair always ends at kToTheEnd.
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const std::uint64_t end = i + 2 == cuts.size() ? kToTheEnd : cuts[i + 1];
    RangeResult range = searcher.search(*file, cuts[i], end, "p", MAX_HITS, RangeStop{never});
    if (!range.searched) return std::nullopt;
    for (const Hit& hit : range.hits) lines.emplace_back(hit.line_number + lines_before, hit.line);
    lines_before += range.line_feeds;
  }
  return lines;
}

std::size_t cross_check_pairs() {
  const char* wanted = std::getenv("VORN_SEARCH_CROSS_CHECK");
  // Without the variable, 4000 pairs run.
  return wanted != nullptr ? std::strtoul(wanted, nullptr, 10) : 4000;
}

TEST(SearchCrossCheck, EveryRouteAgreesWithTestingEachLineAlone) {
  PatternGenerator patterns(20261214);
  std::mt19937 random(7);
  vorn::testing::ScratchDir scratch;
  const std::string path = scratch.path("text");
  std::size_t checked = 0;
  std::size_t matched_lines = 0;
  const std::size_t wanted = cross_check_pairs();
  std::optional<LinePattern> pattern;
  std::string source;
  while (checked < wanted) {
    // Each pattern meets a few texts.
    if (checked % 4 == 0 || !pattern) {
      source = patterns.pattern();
      auto compiled = LinePattern::compile(source);
      // Skipping leaves checked unchanged, so the same condition holds on the next pass and a
      // fresh pattern is drawn. Patterns that fail to compile never count toward wanted.
      if (!compiled) continue;  // the generator may build an empty class intersection
      pattern.emplace(std::move(*compiled));
    }
    const std::string text = generate_text(random);
    ++checked;
    const Lines expected = line_by_line(*pattern, text);
    matched_lines += expected.size();
    // The gtest message is evaluated only on failure, so formatting happens only then.
    const auto context = [&] { return fmt::format("pattern {:?} text {:?}", source, text); };
    ASSERT_EQ(whole_text(*pattern, text), expected) << context();

    scratch.write("text", text);
    FileSearcher searcher(*pattern, 1 + random() % 9);
    std::vector<std::uint64_t> cuts{0};
    const std::size_t extra_cuts = random() % 4;
    // Adds up to three cuts in 1..size. The empty check keeps the modulo from dividing by zero.
    for (std::size_t i = 0; i < extra_cuts && !text.empty(); ++i) cuts.push_back(1 + random() % text.size());
    std::sort(cuts.begin(), cuts.end());
    // Sorting and removing duplicates keeps the ranges ordered, with 0 first. For example, draws
    // 5, 2, 5 give the cuts 0, 2, 5, end.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.push_back(kToTheEnd);
    const auto found = through_ranges(searcher, path, cuts);
    ASSERT_TRUE(found) << context();
    ASSERT_EQ(*found, expected) << context() << " cut at " << fmt::format("{}", cuts);
  }
  // The generator must give the routes something to find.
  EXPECT_GT(matched_lines, wanted / 4);
}

TEST(FileSearcher, PassesOverFilesThatAreNotUtf8InAnyRange) {
  auto pattern = LinePattern::compile("a");
  ASSERT_TRUE(pattern);
  vorn::testing::ScratchDir scratch;
  const std::string path = scratch.path("text");
  const std::string good = "a\n\u00e9a\nb\r\na";
  scratch.write("text", good);
  FileSearcher searcher(*pattern, 4);
  for (const std::vector<std::uint64_t>& cuts : std::vector<std::vector<std::uint64_t>>{
           {0, kToTheEnd}, {0, 3, kToTheEnd}, {0, 5, 9, kToTheEnd}}) {
    // A cut at 3 falls inside é, yet every cut set must give the same hits.
    EXPECT_EQ(through_ranges(searcher, path, cuts), (Lines{{1, "a"}, {2, "\u00e9a"}, {4, "a"}}));
  }
  // A bad byte, or a character cut off at the end, in any range.
  for (const std::string& bad : {good + "\xff", "\xc3" + good, good.substr(0, 5) + "\xc3\n" + good.substr(5),
                                 good + "\xc3"}) {
    scratch.write("text", bad);
    for (const std::vector<std::uint64_t>& cuts : std::vector<std::vector<std::uint64_t>>{
             {0, kToTheEnd}, {0, 3, kToTheEnd}, {0, 6, 9, kToTheEnd}}) {
      // Wherever the bad byte lies relative to the cuts, some range reports that it was not
      // searched, so the whole result is empty.
      EXPECT_FALSE(through_ranges(searcher, path, cuts)) << fmt::format("{:?} {}", bad, cuts);
    }
  }
}

TEST(FileSearcher, StopsWhenTheSearchStopsAndKeepsTheLimit) {
  auto pattern = LinePattern::compile("x");
  ASSERT_TRUE(pattern);
  vorn::testing::ScratchDir scratch;
  scratch.write("text", "x\nx\nx\n");
  FileSearcher searcher(*pattern);
  auto opened = open_searched_file(scratch.path("text").c_str());
  ASSERT_TRUE(opened);
  const std::atomic<bool> running{false};
  // A limit of 2 hits caps the hits. The range still counts all 3 line feeds, which later ranges
  // need for their numbering.
  const RangeResult limited = searcher.search(*opened, 0, kToTheEnd, "p", 2, RangeStop{running});
  ASSERT_TRUE(limited.searched);
  EXPECT_EQ(limited.hits.size(), 2u);
  EXPECT_EQ(limited.line_feeds, 3u);
  const std::atomic<bool> stopped{true};
  // A stop flag that is already set makes the range report that it was not searched.
  EXPECT_FALSE(searcher.search(*opened, 0, kToTheEnd, "p", 2, RangeStop{running, &stopped}).searched);
  // Opening a directory as a searched file fails.
  EXPECT_FALSE(open_searched_file(scratch.root().c_str()));
}

}  // namespace
}  // namespace vorn::tools
