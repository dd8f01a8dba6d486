// The move of `[tenacity]` to `[initiative]` on whole texts: what is
// translated, what is kept where it was written, and what is left alone.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/toml/edit/document.hpp"

#include "vorn-core/src/load/old_labels.hpp"

namespace vorn::core::load {
namespace {

// One row of the table below: `name` is only printed when a check fails, `text` is fed to the
// translation, `translated` is the exact text expected back, and `changes` lists the expected
// change notes in order.
struct Case {
  std::string_view name;
  std::string_view text;
  std::string_view translated;
  std::vector<std::string> changes;
};

TEST(OldLabels, Translations) {
  const Case cases[] = {
      {"a whole table with its comments",
       "# machine settings\n"
       "[agents]\nenabled = true\n\n"
       "# how hard to push\n"
       "[ tenacity ] # renamed since\n"
       "default = \"standard\" # for all\n"
       "families.coder = 'relentless'\n"
       "# the end\n",
       "# machine settings\n"
       "[agents]\nenabled = true\n\n"
       "# how hard to push\n"
       "[ initiative ] # renamed since\n"
       "default = \"measured\" # for all\n"
       "families.coder = \"eager\"\n"
       "# the end\n",
       {"tenacity.default 'standard' -> initiative.default 'measured'",
        "tenacity.families.coder 'relentless' -> initiative.families.coder 'eager'"}},
      {"levels already new are moved all the same",
       "[tenacity]\ndefault = \"patient\"\n",
       "[initiative]\ndefault = \"patient\"\n",
       {}},
      {"a sub-table of families",
       "[tenacity]\ndefault = \"relaxed\"\n[tenacity.families]\nplanner = \"insistent\"\nx = \"other\"\n",
       "[initiative]\ndefault = \"patient\"\n[initiative.families]\nplanner = \"decisive\"\nx = \"other\"\n",
       {"tenacity.default 'relaxed' -> initiative.default 'patient'",
        "tenacity.families.planner 'insistent' -> initiative.families.planner 'decisive'"}},
      {"an inline table",
       "tenacity = { default = \"relaxed\", families = { a = \"insistent\" } }\n",
       "initiative = { default = \"patient\", families = { a = \"decisive\" } }\n",
       {"tenacity.default 'relaxed' -> initiative.default 'patient'",
        "tenacity.families.a 'insistent' -> initiative.families.a 'decisive'"}},
      {"sections of families keep their place and spacing",
       "[tenacity]\ndefault = \"relaxed\"\n\n[ tenacity . families.coder ]  # one family\nnote = 'x'\n"
       "[[\"tenacity\".families.runs]]\n",
       "[initiative]\ndefault = \"patient\"\n\n[ initiative . families.coder ]  # one family\nnote = 'x'\n"
       "[[initiative.families.runs]]\n",
       {"tenacity.default 'relaxed' -> initiative.default 'patient'"}},
      {"sections of families moved under the initiative there spell its key",
       "[\"initiative\"]\nx = 1\n[tenacity]\nrounds = 2\n[ tenacity.families.coder ]\nlevel = 'relaxed'\n",
       "[\"initiative\"]\nx = 1\n[tenacity]\nrounds = 2\n[ \"initiative\".families.coder ]\nlevel = 'relaxed'\n",
       {}},
      {"other keys stay in [tenacity]",
       "[tenacity]\nrounds = 3\ndefault = \"standard\"\n",
       "[tenacity]\nrounds = 3\n\n[initiative]\ndefault = \"measured\"\n",
       {"tenacity.default 'standard' -> initiative.default 'measured'"}},
      {"a key spelled with escapes",
       "\"\\u0074enacity\" = { default = \"standard\" }\n",
       "initiative = { default = \"measured\" }\n",
       {"tenacity.default 'standard' -> initiative.default 'measured'"}},
      {"an existing [initiative] keeps its default",
       "[initiative]\ndefault = \"eager\"\n\n# old section\n[tenacity]\ndefault = \"standard\"\nfamilies = { coder = \"relaxed\" }\n",
       // The header's own blank line comes along with its comment.
       "[initiative]\ndefault = \"eager\"\nfamilies = { coder = \"patient\" }\n\n\n# old section\n",
       {"tenacity.default 'standard' -> initiative.default 'measured'",
        "tenacity.families.coder 'relaxed' -> initiative.families.coder 'patient'",
        "kept the existing [initiative] default"}},
  };
  // Every row here is a text that must translate, so a missing result stops the row with its name
  // rather than comparing against nothing.
  for (const Case& c : cases) {
    const auto translation = translate_old_labels(c.text);
    ASSERT_TRUE(translation) << c.name;
    EXPECT_EQ(translation->text, c.translated) << c.name;
    std::string changes;
    // The expected notes are joined with ", " to match the single string the translation reports,
    // so an empty list expects an empty string; the "levels already new" row still rewrites the
    // header but reports no change.
    for (const std::string& change : c.changes) changes += (changes.empty() ? "" : ", ") + change;
    EXPECT_EQ(translation->changes, changes) << c.name;
  }
}

// A text of very many families lists the first changes and counts the rest,
// whatever form its `families` takes; every value is translated all the same.
TEST(OldLabels, ManyFamiliesAreCountedPastTheListedChanges) {
  // Builds 3000 entries f0000 to f2999 from one format; the separator goes only between entries,
  // so the inline-table form ends in "f2999 = 'relaxed' }" with no trailing comma.
  const auto families = [](std::string_view line_format, std::string_view separator) {
    std::string lines;
    for (int i = 0; i < 3000; ++i) {
      if (i > 0) lines += separator;
      lines += fmt::format(fmt::runtime(line_format), i);
    }
    return lines;
  };
  // Six shapes of the same 3000 families: a families header, dotted keys under [tenacity], one
  // inline table, after an unrelated [initiative], merged into an existing [initiative.families]
  // that already holds f0000, and after a `default` that adds one change of its own.
  const std::string texts[] = {
      "[tenacity.families]\n" + families("f{:04} = 'relaxed'", "\n") + "\n",
      "[tenacity]\n" + families("families.f{:04} = 'relaxed'", "\n") + "\n",
      "tenacity = { families = { " + families("f{:04} = 'relaxed'", ", ") + " } }\n",
      "[initiative]\nx = 1\n[tenacity.families]\n" + families("f{:04} = 'relaxed'", "\n") + "\n",
      "[initiative.families]\nf0000 = 'eager'\n[tenacity.families]\n" + families("f{:04} = 'relaxed'", "\n") + "\n",
      "[tenacity]\ndefault = 'relaxed'\n[tenacity.families]\n" + families("f{:04} = 'relaxed'", "\n") + "\n",
  };
  for (const std::string& text : texts) {
    const auto translation = translate_old_labels(text);
    ASSERT_TRUE(translation) << text.substr(0, 60);
    // The text is parsed whole so the translation from raw text can be checked against the one
    // from the document model; both must give the same change summary.
    auto whole = toml::edit::Document::parse(text);
    EXPECT_EQ(translate_old_labels(*whole)->changes, translation->changes) << text.substr(0, 60);
    // No `relaxed` may survive anywhere, so even the thousands of entries past the listed changes
    // are translated.
    EXPECT_EQ(translation->text.find("relaxed"), std::string::npos) << text.substr(0, 60);
    // The last family shows that values are written back in double quotes, whatever quoting the
    // source used.
    EXPECT_NE(translation->text.find("f2999 = \"patient\""), std::string::npos) << text.substr(0, 60);
    const std::string& changes = translation->changes;
    EXPECT_NE(changes.find("tenacity.families.f0000 'relaxed' -> initiative.families.f0000 'patient', "), std::string::npos)
        << text.substr(0, 60);
      // Each change is 72 bytes and its separator 2: 886 of them reach the
    // first 64 KiB, one less after the change of `default`.
    const bool with_default = text.starts_with("[tenacity]\ndefault");
    EXPECT_TRUE(changes.ends_with(with_default
                                      ? "initiative.families.f0884 'patient', and 2115 more"
                                      : "initiative.families.f0885 'patient', and 2114 more"))
        << changes.substr(changes.size() - 100);
  }
}

// Each text must come back with no translation: `initiative` already a plain value, `tenacity` as
// an array of tables, a [tenacity] with neither `default` nor `families`, `tenacity` as a string,
// a text with only [initiative], and a header that does not parse.
TEST(OldLabels, TextsLeftAlone) {
  const std::string_view texts[] = {
      "initiative = \"eager\"\n[tenacity]\ndefault = \"standard\"\n",
      "[[tenacity]]\ndefault = \"standard\"\n",
      "[tenacity]\nrounds = 3\n",
      "tenacity = \"standard\"\n",
      "[initiative]\ndefault = \"standard\"\n",
      "[tenacity\ndefault = \"standard\"\n",
  };
  // The text is printed on failure so the shape that slipped through is visible.
  for (std::string_view text : texts) EXPECT_FALSE(translate_old_labels(text)) << text;
}

// Where the migration must model the families (merged into existing ones,
// or moved into an inline table), it models at most one part (an entry, a
// key written before it) per 128 bytes of the text beyond the first few
// thousand: a text that needs more is left alone, and the same shape with
// lines long enough translates as the whole model does.
TEST(OldLabels, MigrationsThatWouldModelTooMuchAreLeftAlone) {
  // Concatenates `count` lines made from `format`, each filled with its own index.
  const auto lines = [](std::string_view format, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += fmt::format(fmt::runtime(format), i);
    return text;
  };
  // A 300-byte comment per line makes each line long enough to pay for its modelled entry under
  // the per-128-byte limit.
  const std::string padding(300, 'x');
  // The first prefix forces a merge into existing families; the second forces the families to move
  // into an inline `initiative` table.
  for (const std::string& prefix : {std::string("[initiative.families]\ng = 'eager'\n[tenacity.families]\n"),
                                    std::string("initiative = { x = 1 }\n[tenacity]\n")}) {
    // Under [tenacity.families] an entry is a bare `f` key; under [tenacity] it must be spelled
    // `families.f`.
    const std::string key = prefix.starts_with("[") ? "f" : "families.f";
    // Each bare line "f00000 = 'relaxed'\n" is 19 bytes, so 6000 of them make about 114000 bytes,
    // which allows under 900 parts at one per 128 bytes, far fewer than the 6000 entries needed.
    std::string too_large = prefix + lines(key + "{:05} = 'relaxed'\n", 6000);
    EXPECT_FALSE(translate_old_labels(too_large)) << prefix;
    // The in-place call reports the same refusal as a flag, so a caller can tell "too large" apart
    // from "nothing to translate".
    const InPlaceTranslation outcome = translate_old_labels_in_place(too_large);
    EXPECT_TRUE(outcome.too_large && !outcome.translation) << prefix;
    // With the padding each bare line is 322 bytes, about 1.9 MB in all, which allows roughly
    // 15000 parts, more than the 6000 entries.
    const std::string text = prefix + lines(key + "{:05} = 'relaxed' # " + padding + "\n", 6000);
    const auto translation = translate_old_labels(text);
    ASSERT_TRUE(translation) << prefix;
    auto whole = toml::edit::Document::parse(text);
    // The whole-document model has no size limit, so it gives the reference result the limited
    // reading must match exactly.
    const auto expected = translate_old_labels(*whole);
    EXPECT_EQ(translation->text, expected->text) << prefix;
    EXPECT_EQ(translation->changes, expected->changes) << prefix;
  }
}

// Lines of families that move with it render entry by entry, as the lines
// of a table that lost its places do, also where the text interleaves them.
TEST(OldLabels, MovedLinesRenderEntryByEntry) {
  // Texts whose families lines are interleaved with other keys, comments and lines of other
  // families, spelled with dotted keys, spaces around dots and quoted parts, some with a table
  // that follows and one with no final line break.
  const std::string_view texts[] = {
      "[tenacity]\nrounds = 1\nfamilies.a.x = 1\nfamilies.b = 'relaxed'\n# c\nfamilies.a.y = 2\nfamilies.c.d.e = 3\n"
      "families.a.z.w = 4\nfamilies.c.f = 5\nfamilies.a.z.v = 6\n",
      "[initiative]\nx = 1\n[tenacity]\nfamilies.a.x = 1\nfamilies.b = 'relaxed'\nfamilies.a.y = 2\n",
      "tenacity.families.a.x = 1\ntenacity.default = 'relaxed'\ntenacity.families.b = 'relaxed'\n"
      "tenacity.families.a.y = 2\nk = 1\ntenacity.families.c.d = 3\ntenacity.families.a.z = 4",
      "tenacity.rounds = 1\ntenacity.families .a = 'relaxed'\nk = 2\n# c\ntenacity . \"families\" .b = 'standard' # d\n",
      "tenacity.families.a = 'relaxed'\ntenacity.default = 'standard'\n\n[initiative]\nx = 1\n",
      "'initiative'.x = 1\ntenacity.families.a = 'relaxed'\ntenacity . families.b.c = 2\ny = 3\n",
      "tenacity.rounds = 1\ntenacity.families.a = 'relaxed'\n[initiative.sub]\nq = 1\n",
  };
  // Each text must parse and translate both from the model and from the raw text, with identical
  // text and changes.
  for (std::string_view text : texts) {
    auto whole = toml::edit::Document::parse(text);
    ASSERT_TRUE(whole) << text;
    const auto expected = translate_old_labels(*whole);
    const auto got = translate_old_labels(text);
    ASSERT_TRUE(expected && got) << text;
    EXPECT_EQ(got->text, expected->text) << text;
    EXPECT_EQ(got->changes, expected->changes) << text;
  }
  // For the third text the exact output shows the order: unrelated `k` first, then the families
  // grouped by family (a.x, a.y, a.z, b, c.d), and `default` last, with a line break added at the
  // end.
  EXPECT_EQ(translate_old_labels(texts[2])->text,
            "k = 1\ninitiative.families.a.x = 1\ninitiative.families.a.y = 2\ninitiative.families.a.z = 4\n"
            "initiative.families.b = \"patient\"\ninitiative.families.c.d = 3\ninitiative.default = \"patient\"\n");
}

// Texts made of old labels among unrelated statements, in random orders and
// spellings.
class TextMaker {
 public:
  // A fixed seed makes every generated text repeatable, so a failure prints a text that the same
  // seed produces again.
  explicit TextMaker(unsigned seed) : random_(seed) {}

  // Builds one text: an optional byte order mark, up to four root lines, then up to six distinct
  // headers from a shuffled list, each followed by up to four body lines, with decoration between
  // them.
  std::string make() {
    std::string text;
    // A byte order mark is added in about one text of nine, since `pick(8)` has nine outcomes.
    if (pick(8) == 0) text += "\xEF\xBB\xBF";
    // Line-break style is chosen once per text; even then only about two breaks in three are CRLF,
    // so endings are mixed.
    crlf_ = pick(3) == 0;
    for (std::size_t i = 0, n = pick(4); i < n; ++i) line(text, kRootLines);
    std::vector<std::string_view> headers(std::begin(kHeaders), std::end(kHeaders));
    std::shuffle(headers.begin(), headers.end(), random_);
    // `pick(6)` is at most 6 and the list holds 25 headers, so this only shortens; the repeated
    // "[[arr]]" entry lets a text hold two arrays of tables.
    headers.resize(pick(6));
    for (std::string_view header : headers) {
      decoration(text);
      text += header;
      if (pick(4) == 0) text += " # after the header";
      end_line(text);
      for (std::size_t i = 0, n = pick(4); i < n; ++i) line(text, kLines);
    }
    decoration(text);
    // The last line may have no line break.
    if (pick(4) == 0 && (text.ends_with('\n'))) text.resize(text.size() - (text.ends_with("\r\n") ? 2 : 1));
    return text;
  }

 private:
  // Root statements mixing old and new labels in dotted, inline, quoted and escaped spellings,
  // plus lookalikes such as `x.tenacity.default` and `q = { tenacity = 1 }`.
  static constexpr std::string_view kRootLines[] = {
      "tenacity.default = \"relaxed\"", "tenacity.families.coder = 'insistent'", "a = 1", "b.c = [1, 2]",
      "initiative.default = \"eager\"", "\"tenacity\".rounds = 2", "q = { tenacity = 1 }",
      "tenacity = { default = \"standard\", families = { x = \"relentless\" } }", "e = \"\\u0074\\n\"",
      "initiative = { families = { y = \"patient\" } }", "x.tenacity.default = \"relaxed\"",
      "initiative.list = [ [1], { b = 2 }, ]", "tenacity = { rounds = { n = 'relaxed' }, default = \"relaxed\" }",
      "initiative = { other = { a = { b = 1 } }, default = \"eager\" }", "tenacity . families.w = 'relaxed'", "initiative.families.q.r = 1",
      "'initiative' . families . s = 'eager'", "tenacity = { a = 1, default = 'standard', b.c = 2, d = { e = 3 } }",
      "initiative = { x = 1,default = 'eager' , z = [1], families = { y = 'relaxed' }, w.v = { u = 1 }, }",
      "tenacity = {n=1,m=2, families = { k = 'insistent', }}", "tenacity.families.q.p = 'relaxed'",
      "tenacity.families.q.r.s = 1", "tenacity = { default = 'standard', families.a = 'relaxed' }",
      "\"initi\\u0061tive\".y = 1", "\"tenac\\u0069ty\".z = 1",
      "\"tenacity\".families . v.u = 'standard'"};
  // Headers for old and new tables, families sub-tables, arrays of tables and unrelated tables;
  // combinations can define a table twice, which yields texts that do not parse.
  static constexpr std::string_view kHeaders[] = {
      "[tenacity]", "[initiative]", "[tenacity.families]", "[initiative.families]", "[x]", "[x.tenacity]",
      "[\"tenacity\"]", "[[arr]]", "[[arr]]", "[x.y.z]", "[x.y]", "[ \"\\u0074enacity\" . families ]",
      "[initiative.families.sub]", "[tenacity.families.sub]", "[ tenacity .families. 'sub2' ]",
      "[initiative . families.sub3]", "[\"initi\\u0061tive\".s]", "[[tenacity.families.x.y]]", "[[tenacity.list]]",
      "[y]", "[[arr.sub]]", "[tenacity.other]", "[z.w]", "[[initiative.runs]]", "[ 'y' . \"v\" ]"};
  // Body lines placed under whatever header precedes them, including multi-line arrays and strings
  // and an indented key.
  static constexpr std::string_view kLines[] = {
      "default = \"relaxed\"", "families.a = \"insistent\"", "families = { b = \"relentless\", c = 1 }",
      "rounds = 3", "k = 'v' # note", "m.n = 1", "tenacity.default = \"standard\"", "arr = [ 1, # one\n  2 ]",
      "s = \"\"\"two\nlines\"\"\"", "t = { u.v = 1 }", "  indented = true", "default = \"eager\"",
      "families.z = [ 'relaxed', { a = \"\\u0041\" } ] # kept as written", "families.q.p = 'relaxed'",
      "families.q.r.s = 1", "families.t.u = 2"};

  // Returns a value from 0 to `n` inclusive, so `pick(n) == 0` has a chance of one in `n + 1`.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(random_) % (n + 1); }

  // Uses CRLF only when the text chose it and then two times in three.
  void end_line(std::string& text) { text += crlf_ && pick(3) != 0 ? "\r\n" : "\n"; }

  // Six equally likely outcomes: a blank line, a comment line, two spaces of indentation before
  // the next line, or nothing in the other three.
  void decoration(std::string& text) {
    switch (pick(5)) {
      case 0: end_line(text); break;
      case 1: text += "# a comment"; end_line(text); break;
      case 2: text += "  "; break;
      default: break;
    }
  }

  // Appends one decorated line picked from any of the string tables, deducing its size `N`;
  // `pick(N - 1)` keeps the index within 0 to N - 1.
  template <std::size_t N>
  void line(std::string& text, const std::string_view (&lines)[N]) {
    decoration(text);
    text += lines[pick(N - 1)];
    end_line(text);
  }

  // Drives both the picks and the header shuffle, so one seed fixes the whole sequence of texts.
  std::mt19937 random_;
  // Set per text in `make` and read by every `end_line` call.
  bool crlf_ = false;
};

// A text read with the focus on the migrated entries translates exactly as
// the whole text's model does; so does a text read in place, which is left
// as it was (texts that do not parse included).
TEST(OldLabels, FocusedTranslationMatchesTheWholeModel) {
  // A fixed seed keeps the 40000 texts the same from run to run.
  TextMaker maker(20261215);
  std::size_t translated = 0;
  for (int i = 0; i < 40000; ++i) {
    const std::string text = maker.make();
    auto whole = toml::edit::Document::parse(text);
    // A text that does not parse has no reference, and then both other readings must also give
    // none.
    const auto expected = whole ? translate_old_labels(*whole) : std::nullopt;
    const auto got = translate_old_labels(text);
    ASSERT_EQ(got.has_value(), expected.has_value()) << text;
    // The in-place call gets a copy so the test can check it leaves the string byte for byte as it
    // was.
    std::string owned = text;
    const auto in_place = translate_old_labels_in_place(owned).translation;
    ASSERT_EQ(owned, text);
    ASSERT_EQ(in_place.has_value(), expected.has_value()) << text;
    // Texts with nothing to translate only check that all three readings agree on that.
    if (!expected) continue;
    ASSERT_EQ(in_place->text, expected->text) << text;
    ++translated;
    ASSERT_EQ(got->text, expected->text) << text;
    ASSERT_EQ(got->changes, expected->changes) << text;
  }
  // The texts reach the migration often enough to mean something.
  EXPECT_GT(translated, 2000u);
}

}  // namespace
}  // namespace vorn::core::load
