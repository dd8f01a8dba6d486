// The move of `[tenacity]` to `[initiative]` on whole texts: what is
// translated, what is kept where it was written, and what is left alone.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/load/old_labels.hpp"

namespace vorn::core::load {
namespace {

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
  for (const Case& c : cases) {
    const auto translation = translate_old_labels(c.text);
    ASSERT_TRUE(translation) << c.name;
    EXPECT_EQ(translation->text, c.translated) << c.name;
    EXPECT_EQ(translation->changes, c.changes) << c.name;
  }
}

TEST(OldLabels, TextsLeftAlone) {
  const std::string_view texts[] = {
      "initiative = \"eager\"\n[tenacity]\ndefault = \"standard\"\n",
      "[[tenacity]]\ndefault = \"standard\"\n",
      "[tenacity]\nrounds = 3\n",
      "tenacity = \"standard\"\n",
      "[initiative]\ndefault = \"standard\"\n",
      "[tenacity\ndefault = \"standard\"\n",
  };
  for (std::string_view text : texts) EXPECT_FALSE(translate_old_labels(text)) << text;
}

}  // namespace
}  // namespace vorn::core::load
