/*
 * Tests loading of test cases: load_case_dir parses case.toml, applies defaults and requires a
 * workspace fixture, and load_all_cases loads every case subdirectory in byte order under one
 * shared bound on parsed values. Errors are checked by their "parse <path>: TOML parse error at
 * line" prefix and by their last line, the cause. The last tests pin TestCase::is_rust and
 * test_case_repr.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "vorn-core/src/config/engine/budget.hpp"
#include "vorn-eval/src/test_case.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::eval {
namespace {

using TempTree = vorn::testing::ScratchDir;

constexpr const char* kValid =
    "name = \"demo\"\ndescription = \"d\"\nlanguage = \"rust\"\nprompt = \"p\"\n"
    "evaluators = [\"diff_nonempty\"]\n";

// The last line of a multi-line error: the cause of a TOML report.
std::string cause_of(const std::string& error) {
  // Trailing newlines are removed first so a report ending in "\n" still yields its last text
  // line.
  std::string text = error;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // With no newline, rfind gives npos and npos + 1 wraps to 0, so the whole text is returned.
  return text.substr(text.rfind('\n') + 1);
}

// Rewrites case.toml in the same tree on each call, so a loop reuses one directory; the workspace
// is made each time so the fixture check passes.
std::expected<TestCase, std::string> load_text(const TempTree& tree, const std::string& toml) {
  tree.write("case/case.toml", toml);
  tree.mkdir("case/workspace");
  return load_case_dir(tree.path("case"));
}

// Unknown keys (notes, [extra], other, zzz) are ignored and difficulty defaults to "L1".
TEST(LoadCaseDir, ValuesAndDefaults) {
  TempTree tree;
  auto loaded = load_text(tree, std::string(kValid) +
                                    "notes = 5\n[extra]\nx = 1\n"
                                    "[output_match]\nrun = [\"sh\", \"-c\", \"echo 1\"]\ntimeout_ms = 0\nepsilon = 1\n"
                                    "other = true\n"
                                    "[mock_response]\ncontent = \"hi\"\nzzz = 2\n");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->name, "demo");
  EXPECT_EQ(loaded->difficulty, "L1");
  EXPECT_TRUE(loaded->expected_patterns.empty());
  EXPECT_FALSE(loaded->expected_output);
  ASSERT_TRUE(loaded->output_match);
  EXPECT_EQ(loaded->output_match->run.size(), 3u);
  // timeout_ms = 0 is kept as a present zero, not read as absent; integer epsilon 1 is read as
  // 1.0.
  EXPECT_EQ(loaded->output_match->timeout_ms, 0u);
  EXPECT_EQ(loaded->output_match->epsilon, 1.0);
  EXPECT_FALSE(loaded->output_match->extract_pattern);
  EXPECT_EQ(loaded->mock_response.content, "hi");
  EXPECT_EQ(loaded->case_dir, tree.path("case"));

  // The array forms fill struct fields by position: ["hi"] sets content, [["true"]] sets run, and
  // the later fields stay absent.
  auto positional = load_text(tree, std::string(kValid) + "mock_response = [\"hi\"]\noutput_match = [[\"true\"]]\n");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->mock_response.content, "hi");
  EXPECT_EQ(positional->output_match->run, std::vector<std::string>{"true"});
  EXPECT_FALSE(positional->output_match->timeout_ms);
}

TEST(LoadCaseDir, CausesOfRefusedFiles) {
  const std::string mock = "mock_response = { content = \"x\" }\n";
  struct Case {
    std::string toml;
    std::string cause;
  };
  // mock_response is required as a whole and its array form needs one element. timeout_ms must be
  // a non-negative integer, and a key given twice is refused.
  const Case cases[] = {
      {"", "missing field `name`"},
      {"prompt = 3\n", "invalid type: integer `3`, expected a string"},
      {"name = 5\n", "invalid type: integer `5`, expected a string"},
      {"name = \"n\"\ndescription = \"d\"\nlanguage = \"l\"\nprompt = \"p\"\nevaluators = \"tests_pass\"\n" + mock,
       "invalid type: string \"tests_pass\", expected a sequence"},
      {std::string(kValid) + "mock_response = []\n", "invalid length 0, expected struct MockResponse with 1 element"},
      {std::string(kValid) + "mock_response = \"hi\"\n", "invalid type: string \"hi\", expected struct MockResponse"},
      {std::string(kValid) + "[mock_response]\n", "missing field `content`"},
      {std::string(kValid) + mock + "difficulty = 3\n", "invalid type: integer `3`, expected a string"},
      {std::string(kValid) + mock + "[output_match]\ntimeout_ms = -1\n", "invalid value: integer `-1`, expected u64"},
      {std::string(kValid) + mock + "[output_match]\ntimeout_ms = 2.5\n",
       "invalid type: floating point `2.5`, expected u64"},
      {std::string(kValid) + mock + "output_match = 3\n", "invalid type: integer `3`, expected struct OutputMatch"},
      {std::string(kValid), "missing field `mock_response`"},
      {"name = \"a\"\nname = \"b\"\n", "duplicate key"},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    auto loaded = load_text(tree, c.toml);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("parse " + tree.path("case/case.toml") + ": TOML parse error at line "))
        << loaded.error();
    EXPECT_NE(cause_of(loaded.error()).find(c.cause), std::string::npos) << loaded.error();
  }
}

TEST(LoadCaseDir, KeysAreCheckedInByteOrderWithTheirPosition) {
  TempTree tree;
  // description sorts before name, whatever the order in the file.
  auto loaded = load_text(tree, "name = 1\ndescription = 2\n");
  ASSERT_FALSE(loaded);
  // Column 15 is where the value 2 starts: "description" takes 11 columns and " = " 3 more.
  EXPECT_NE(loaded.error().find("TOML parse error at line 2, column 15\n"), std::string::npos) << loaded.error();
  EXPECT_EQ(cause_of(loaded.error()), "invalid type: integer `2`, expected a string");
  auto empty = load_text(tree, "");
  EXPECT_NE(empty.error().find("TOML parse error at line 1, column 1\n"), std::string::npos) << empty.error();
}

TEST(LoadCaseDir, MissingFilesAndUnreadableText) {
  TempTree tree;
  tree.mkdir("nocase/workspace");
  // The same text whether the case directory is empty or does not exist.
  EXPECT_EQ(load_case_dir(tree.path("nocase")).error(), "missing case.toml in " + tree.path("nocase"));
  EXPECT_EQ(load_case_dir(tree.path("absent")).error(), "missing case.toml in " + tree.path("absent"));

  tree.write("latin/case.toml", "name = \"\xff\"\n");
  // Invalid UTF-8 is refused before parsing, and this error carries no path.
  EXPECT_EQ(load_case_dir(tree.path("latin")).error(), "stream did not contain valid UTF-8");

  tree.write("nofixture/case.toml", std::string(kValid) + "mock_response = [\"x\"]\n");
  // The fixture is checked after parsing, since the error names the case "demo".
  EXPECT_EQ(load_case_dir(tree.path("nofixture")).error(),
            "case demo declares no workspace fixture at " + tree.path("nofixture/workspace"));
  // Any entry that can be looked up serves as the fixture.
  tree.write("nofixture/workspace", "");
  EXPECT_TRUE(load_case_dir(tree.path("nofixture")));
}

// Entries load in byte order, so "B" (0x42) comes before "a"; a file such as notes.txt and a
// directory without case.toml are skipped. One bad case fails the whole load, and an empty
// directory gives an empty list.
TEST(LoadAllCases, ByteOrderOfEntriesAndFailures) {
  TempTree tree;
  const std::string valid = std::string(kValid) + "mock_response = [\"x\"]\n";
  for (const char* name : {"b", "a", "B"}) {
    tree.write(std::string("cases/") + name + "/case.toml", valid);
    tree.mkdir(std::string("cases/") + name + "/workspace");
  }
  tree.write("cases/notes.txt", "");
  tree.mkdir("cases/c");
  auto all = load_all_cases(tree.path("cases"));
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].case_dir, tree.path("cases/B"));
  EXPECT_EQ((*all)[1].case_dir, tree.path("cases/a"));
  EXPECT_EQ((*all)[2].case_dir, tree.path("cases/b"));

  tree.write("cases/z/case.toml", "name = 1\n");
  EXPECT_TRUE(load_all_cases(tree.path("cases")).error().starts_with("parse " + tree.path("cases/z/case.toml")));
  EXPECT_EQ(load_all_cases(tree.path("nothing")).error(), "cases dir does not exist: " + tree.path("nothing"));
  // A file given as the directory reports the OS error text, without a path.
  EXPECT_EQ(load_all_cases(tree.path("cases/notes.txt")).error(), "Not a directory (os error 20)");
  tree.mkdir("empty");
  EXPECT_TRUE(load_all_cases(tree.path("empty"))->empty());
}

// A case file is read under the bound of a configuration file: patterns
// that take ten times their text are refused like any faulty value of the
// case. Cases kept together share one bound: each file below holds 6.4 MB of
// patterns read from 600 KB of text, which reads alone, and the floor's half
// for values takes as many of them as fit in it.
TEST(LoadAllCases, ValuesAreBoundedByTheirTexts) {
  constexpr int kPatterns = 200'000;
  // How many of these files fit in half the floor, counting each pattern as one std::string;
  // 200,000 of them take 6.4 MB, 32 bytes each.
  const std::size_t fit = core::config::engine::ReadBudget::kFloorBytes / 2 / (kPatterns * sizeof(std::string));
  // Fewer than 8 fit, so loading all 8 files must be refused.
  ASSERT_LT(fit, 8u);
  const auto with_patterns = [](int count) {
    std::string text = std::string(kValid) + "mock_response = [\"x\"]\nexpected_patterns = [\"\"";
    for (int i = 1; i < count; ++i) text += ",\"\"";
    return text + "]\n";
  };
  TempTree tree;
  auto huge = load_text(tree, with_patterns(2'000'000));
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().starts_with("parse " + tree.path("case/case.toml") + ": TOML parse error at line 7, "))
      << huge.error().substr(0, 200);
  EXPECT_TRUE(cause_of(huge.error()).starts_with("configuration values take more than ")) << cause_of(huge.error());

  const std::string text = with_patterns(kPatterns);
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string name = "cases/" + std::string(1, static_cast<char>('a' + i));
    tree.write(name + "/case.toml", text);
    tree.mkdir(name + "/workspace");
  }
  // Read alone, the last file is within its own bound.
  auto alone = load_case_dir(tree.path("cases/h"));
  ASSERT_TRUE(alone) << alone.error().substr(0, 200);
  EXPECT_EQ(alone->expected_patterns.size(), static_cast<std::size_t>(kPatterns));
  auto all = load_all_cases(tree.path("cases"));
  ASSERT_FALSE(all);
  // Files are read a to h, so the first refused one is at index fit.
  const std::string refused = "cases/" + std::string(1, static_cast<char>('a' + fit)) + "/case.toml";
  EXPECT_TRUE(all.error().starts_with("parse " + tree.path(refused) + ": TOML parse error at line "))
      << all.error().substr(0, 200);
  EXPECT_TRUE(cause_of(all.error()).starts_with("configuration values take more than ")) << cause_of(all.error());
}

// is_rust matches "rust" ignoring case, exactly, with no trimming or longer names.
TEST(TestCaseRecord, RustTestAndRepr) {
  TestCase c;
  for (const char* language : {"rust", "Rust", "RUST"}) {
    c.language = language;
    EXPECT_TRUE(c.is_rust()) << language;
  }
  for (const char* language : {"rust ", "rs", " rust", "rustlang"}) {
    c.language = language;
    EXPECT_FALSE(c.is_rust()) << language;
  }
  c.name = "demo";
  c.language = "rust";
  c.evaluators = {"diff_nonempty", "a\"b"};
  // Name and language are single-quoted, and evaluators are printed as a quoted list with each
  // quote escaped.
  EXPECT_EQ(test_case_repr(c), "TestCase(name='demo', language='rust', evaluators=[\"diff_nonempty\", \"a\\\"b\"])");
  c.evaluators.clear();
  EXPECT_EQ(test_case_repr(c), "TestCase(name='demo', language='rust', evaluators=[])");
}

}  // namespace
}  // namespace vorn::eval
