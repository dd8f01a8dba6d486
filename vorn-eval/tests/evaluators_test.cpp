/*
 * Tests the evaluators that score a model reply against a test case. They cover emptiness of the
 * captured diff, whether the diff applies to a copy of the baseline under git, cargo check and
 * cargo test, regex pattern scoring, output normalization with the case's run command, and Python
 * import resolution, plus the directory copy and import extraction beneath them. Each test builds
 * an EvalContext with context_with, sets only the fields its evaluator reads, and asserts the
 * exact details text. Environment changes go through ScopedEnv, so PATH, TMPDIR and the git
 * variables are restored when each scope ends.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "vorn-eval/src/copy_dir.hpp"
#include "vorn-eval/src/evaluators.hpp"
#include "vorn-eval/src/output_match.hpp"
#include "vorn-eval/src/python_imports.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::eval {
namespace {

using TempTree = vorn::testing::ScratchDir;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Saves the previous value only when the variable is set, so the destructor can tell "was unset"
  // apart from "was empty".
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The pointer getenv returns may be invalidated by the setenv below, so the text is copied
    // into old_ first.
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Puts back the saved value, or removes the variable if none was saved; objects in one scope
  // destruct in reverse order, so each one restores what it found.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a string
  // literal.
  const char* name_;
  // Empty when the variable did not exist at construction.
  std::optional<std::string> old_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fills in the fields every evaluator reads; workspace and baseline default to a path that is not
// expected to exist, so tests that touch the filesystem pass a real workspace or override
// baseline.
EvalContext context_with(std::string language, std::string workspace = "/nonexistent") {
  EvalContext context;
  context.test_case.name = "c";
  context.test_case.language = std::move(language);
  context.workspace = std::move(workspace);
  context.baseline = "/nonexistent";
  context.reply.model_id = "m";
  return context;
}

TEST(DiffNonempty, EmptyAndCapturedDiffs) {
  EvalContext context = context_with("rust");
  // Text made only of spaces and newlines counts as empty even though empty_diff is false.
  context.reply.diff = "\n \n";
  context.reply.empty_diff = false;
  EvalResult blank = evaluate_diff_nonempty(context);
  EXPECT_FALSE(blank.passed);
  EXPECT_EQ(blank.details, "captured diff is empty (worker produced no edits)");
  // 119 characters plus the newline make 120 bytes, and the details report that full length.
  context.reply.diff = std::string(119, 'x') + "\n";
  EvalResult full = evaluate_diff_nonempty(context);
  EXPECT_TRUE(full.passed);
  EXPECT_EQ(full.details, "captured 120 bytes of diff");
  // With the flag set, the same 120-byte diff now fails: empty_diff wins over the text.
  context.reply.empty_diff = true;
  EXPECT_FALSE(evaluate_diff_nonempty(context).passed);
}

class DiffAppliesTest : public ::testing::Test {
 protected:
  // The comma expression creates tmp before its path is taken, and TMPDIR then points there so the
  // evaluator's temporary copy lands inside the tree.
  DiffAppliesTest() : tmpdir_("TMPDIR", (tree_.mkdir("tmp"), tree_.path("tmp"))) {
    tree_.write("base/a.txt", "one\ntwo\n");
    tree_.write("base/sub/b.txt", "b\n");
    context_ = context_with("rust");
    context_.baseline = tree_.path("base");
  }
  // Sets both reply sources, runs the evaluator, then checks tmp is empty, so every path through
  // the evaluator must remove its temporary baseline copy.
  EvalResult run(std::optional<std::string> raw, std::string captured) {
    context_.reply.raw_emission = std::move(raw);
    context_.reply.diff = std::move(captured);
    EvalResult result = evaluate_diff_applies(context_);
    EXPECT_TRUE(std::filesystem::is_empty(tree_.path("tmp"))) << "a temporary copy was left behind";
    return result;
  }

  // Declared before tmpdir_: members construct in declaration order, so the tree exists when
  // TMPDIR is set, and in reverse on destruction TMPDIR is restored before the tree goes away.
  TempTree tree_;
  ScopedEnv tmpdir_;
  EvalContext context_;
};

// Turns "one" into "uno" in a.txt, matching the "one\ntwo\n" baseline written in the fixture.
constexpr const char* kGoodDiff = "--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n-one\n+uno\n two\n";

TEST_F(DiffAppliesTest, ChoosesTheDiffAndReportsGitsVerdict) {
  // A ```diff fence with CRLF line endings, except a bare LF on the last line.
  const std::string fenced = std::string("\n```diff\r\n") + "--- a/a.txt\r\n+++ b/a.txt\r\n@@ -1,2 +1,2 @@\r\n-one\r\n+uno\r\n two\n```\n";
  // The raw emission is chosen when it holds a diff, even though the captured diff is empty.
  EXPECT_EQ(run(fenced, "").details, "git apply --check accepted the raw emission");
  // Prose in the raw emission falls back to the captured diff.
  EXPECT_EQ(run("I made the change.", kGoodDiff).details, "git apply --check accepted the captured diff");

  // The removed line "-zero" does not match the baseline's "one", so git refuses it and its own
  // error text follows the prefix.
  EvalResult rejected = run(std::nullopt, "--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n-zero\n+uno\n two\n");
  EXPECT_FALSE(rejected.passed);
  EXPECT_TRUE(rejected.details.starts_with("git apply --check rejected the captured diff: error: ")) << rejected.details;

  // Neither source holds a diff: prose, and a captured diff of only whitespace.
  EvalResult blank = run("prose", " \n\t");
  EXPECT_EQ(blank.details, "no diff to apply");
}

// Both variables point at a repository that does not exist; passing shows they do not reach the
// evaluator's git call.
TEST_F(DiffAppliesTest, IgnoresTheHostsRepositoryVariables) {
  ScopedEnv git_dir("GIT_DIR", tree_.path("elsewhere/.git"));
  ScopedEnv work_tree("GIT_WORK_TREE", tree_.path("elsewhere"));
  EvalResult result = run(std::nullopt, kGoodDiff);
  EXPECT_TRUE(result.passed) << result.details;
}

TEST_F(DiffAppliesTest, MissingBaseline) {
  context_.baseline = "/nope";
  EvalResult result = run(std::nullopt, kGoodDiff);
  // The copy goes to a .tmp entry under TMPDIR whose name has a varying suffix; substr below skips
  // those 6 characters to compare the copy error.
  const std::string prefix = "copy baseline: copy /nope -> " + tree_.path("tmp") + "/.tmp";
  ASSERT_TRUE(result.details.starts_with(prefix)) << result.details;
  EXPECT_EQ(result.details.substr(prefix.size() + 6), ": Path \"/nope\" does not exist or you don't have access!");
}

// Checks that nested files and permission bits are copied, that a symlink to ".." does not stop
// the copy, and the error text for each kind of invalid source.
TEST(CopyDirRecursive, CopiesContentsAndModesAndEndsOnCycles) {
  TempTree tree;
  tree.write("from/run.sh", "#!/bin/sh\n");
  ::chmod(tree.path("from/run.sh").c_str(), 0755);
  tree.write("from/d/e/f.txt", "f");
  ::symlink("..", tree.path("from/d/up").c_str());
  tree.mkdir("to");
  ASSERT_TRUE(copy_dir_recursive(tree.path("from"), tree.path("to")));
  EXPECT_EQ(read_file(tree.path("to/d/e/f.txt")), "f");
  struct stat status {};
  ::stat(tree.path("to/run.sh").c_str(), &status);
  // Masked with 0777 so only the permission bits are compared, not the file-type bits.
  EXPECT_EQ(status.st_mode & 0777, 0755u);

  ::mkfifo(tree.path("from/pipe").c_str(), 0644);
  // A FIFO is neither a regular file nor a directory, so the whole copy fails and names it.
  EXPECT_EQ(copy_dir_recursive(tree.path("from"), tree.path("to")).error(),
            "Path \"" + tree.path("from/pipe") + "\" is not a file!");
  // The source must be a directory; a regular file is refused by its path.
  EXPECT_EQ(copy_dir_recursive(tree.path("from/run.sh"), tree.path("to")).error(),
            "Path \"" + tree.path("from/run.sh") + "\" is not a directory!");
  // The root directory as source gives its own text rather than a path-quoting one.
  EXPECT_EQ(copy_dir_recursive("/", tree.path("to")).error(), "Invalid folder from");
}

// A cargo stand-in that records how it was called and fails like a compiler.
class CargoTest : public ::testing::Test {
 protected:
  // The script saves its arguments and CARGO_TARGET_DIR to args, writes "  boom" to stderr and
  // exits 1; the details show "boom", so the evaluator trims the failure text.
  CargoTest() {
    tree_.write("bin/cargo",
                "#!/bin/sh\necho \"$@\" > \"" + tree_.path("args") + "\"\necho \"$CARGO_TARGET_DIR\" >> \"" +
                    tree_.path("args") + "\"\nprintf '  boom\\n' >&2\nexit 1\n");
    ::chmod(tree_.path("bin/cargo").c_str(), 0755);
    tree_.write("ws/Cargo.toml", "[package]\n");
  }
  // Defaults to "Rust" with a capital, so every call here also relies on the language check
  // ignoring case.
  EvalContext context(const std::string& language = "Rust") { return context_with(language, tree_.path("ws")); }

  TempTree tree_;
};

TEST_F(CargoTest, ArgumentsTargetDirectoryAndFailureText) {
  // The tree's bin comes first so this script is run as cargo; /usr/bin and /bin stay so sh can be
  // found.
  ScopedEnv path("PATH", tree_.path("bin") + ":/usr/bin:/bin");
  EvalResult checked = evaluate_rust_compiles(context());
  EXPECT_EQ(checked.details, "cargo check failed: boom");
  const std::string ws = tree_.path("ws");
  // Expected: "check --quiet --manifest-path <ws>/Cargo.toml", with CARGO_TARGET_DIR set to
  // <ws>/target.
  EXPECT_EQ(read_file(tree_.path("args")), "check --quiet --manifest-path " + ws + "/Cargo.toml\n" + ws + "/target\n");

  tree_.write("ws/src/main.rs", "fn main() {}\n");
  tree_.write("ws/src/UPPER.RS", "#[test]\n");
  tree_.write("ws/benches/b.rs", "#[test]\n");
  // None of these counts as a test: main.rs has no #[test], UPPER.RS has an upper-case extension,
  // and files under benches are not searched, so cargo test is not run.
  EvalResult no_test = evaluate_tests_pass(context());
  EXPECT_TRUE(no_test.skipped);
  EXPECT_EQ(no_test.details, "no #[test] found — skipped");

  // The marker is only in a comment, yet it counts: the search is on plain text and reaches files
  // nested under tests/.
  tree_.write("ws/tests/sub/it.rs", "// #[test]\n");
  EXPECT_EQ(evaluate_tests_pass(context()).details, "cargo test failed: boom");
  // The args file was overwritten by this second run, now with "test".
  EXPECT_EQ(read_file(tree_.path("args")), "test --quiet --manifest-path " + ws + "/Cargo.toml\n" + ws + "/target\n");
}

TEST_F(CargoTest, SkipsAndEarlyFailures) {
  // The language must be "rust" ignoring case, exactly: a trailing space or a longer word skips.
  for (const char* language : {"rust ", "rustlang", "python"}) {
    EvalResult skipped = evaluate_rust_compiles(context(language));
    // A skip counts as a pass with score 1.0.
    EXPECT_TRUE(skipped.skipped && skipped.passed && skipped.score == 1.0);
    EXPECT_EQ(skipped.details, "non-Rust case — skipped");
    EXPECT_EQ(evaluate_tests_pass(context(language)).details, "non-Rust case — skipped");
  }
  EvalContext missing = context_with("rust", tree_.path("nothing"));
  // The missing Cargo.toml is reported at workspace/Cargo.toml before cargo would be launched.
  EXPECT_EQ(evaluate_tests_pass(missing).details, "no Cargo.toml at " + tree_.path("nothing/Cargo.toml"));
  // No cargo can be found on this PATH, so the launch error and its OS text become the details.
  ScopedEnv path("PATH", tree_.path("empty"));
  EXPECT_EQ(evaluate_rust_compiles(context()).details, "invoke cargo: No such file or directory (os error 2)");
}

// cargo itself, when this machine has it.
std::optional<std::string> real_cargo_dir() {
  // Checks /usr/bin, then HOME/.cargo/bin (with HOME unset this becomes "/.cargo/bin"), then each
  // PATH entry in order.
  for (std::string dir : {std::string("/usr/bin"), std::string(::getenv("HOME") ? ::getenv("HOME") : "") + "/.cargo/bin"}) {
    if (::access((dir + "/cargo").c_str(), X_OK) == 0) return dir;
  }
  const char* path = ::getenv("PATH");
  std::stringstream entries(path ? path : "");
  for (std::string dir; std::getline(entries, dir, ':');) {
    // Empty PATH entries are skipped, since "" + "/cargo" would test the root directory.
    if (!dir.empty() && ::access((dir + "/cargo").c_str(), X_OK) == 0) return dir;
  }
  return std::nullopt;
}

TEST(RealCargo, CorrectAndBrokenCrates) {
  auto cargo_dir = real_cargo_dir();
  if (!cargo_dir) GTEST_SKIP() << "cargo is not installed";
  // Only the found directory plus system paths, so a cargo script left on PATH by another test
  // cannot be picked up.
  ScopedEnv path("PATH", *cargo_dir + ":/usr/bin:/bin");
  TempTree tree;
  tree.write("ws/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  tree.write("ws/src/lib.rs",
             "pub fn add(a: i32, b: i32) -> i32 { a + b }\n#[cfg(test)]\nmod tests {\n    #[test]\n"
             "    fn adds() { assert_eq!(super::add(2, 2), 4); }\n}\n");
  EvalContext context = context_with("rust", tree.path("ws"));
  EXPECT_EQ(evaluate_rust_compiles(context).details, "cargo check succeeded");
  EXPECT_EQ(evaluate_tests_pass(context).details, "cargo test succeeded");
  // Build output lands inside the workspace, the same target directory seen in CargoTest's args.
  EXPECT_TRUE(std::filesystem::exists(tree.path("ws/target")));

  // Adding a string to an i32 is a type error, so both check and test fail with E0277.
  tree.write("ws/src/lib.rs", "pub fn add(a: i32, b: i32) -> i32 { a + b + \"x\" }\n#[test]\nfn t() {}\n");
  EvalResult broken = evaluate_rust_compiles(context);
  EXPECT_FALSE(broken.passed);
  EXPECT_TRUE(broken.details.starts_with("cargo check failed: error[E0277]")) << broken.details;
  EXPECT_TRUE(evaluate_tests_pass(context).details.starts_with("cargo test failed: error[E0277]"));
}

// Score is matched patterns over configured patterns, and the case passes when at least one
// matches: "parse_\w+" alone gives 1/3; a duplicated pattern counts twice (2/2); an empty list
// passes with 1.0.
TEST(PatternMatch, Scores) {
  EvalContext context = context_with("rust");
  context.reply.diff = "+fn parse_config() {}\n";
  struct Case {
    std::vector<std::string> patterns;
    bool passed;
    double score;
    std::string details;
  };
  const Case cases[] = {
      {{}, true, 1.0, "no expected_patterns configured"},
      {{"parse_\\w+", "nothing", "absent"}, true, 1.0 / 3.0, "1/3 patterns matched"},
      {{"fn", "fn"}, true, 1.0, "2/2 patterns matched"},
      {{"zzz", "yyy"}, false, 0.0, "no expected pattern matched the diff (tried 2)"},
  };
  for (const Case& c : cases) {
    context.test_case.expected_patterns = c.patterns;
    EvalResult result = evaluate_pattern_match(context);
    EXPECT_EQ(result.passed, c.passed);
    EXPECT_DOUBLE_EQ(result.score, c.score);
    EXPECT_EQ(result.details, c.details);
    EXPECT_FALSE(result.skipped);
  }
  // One invalid pattern fails the whole evaluation even though "fn" matches, and the parser's
  // multi-line message is kept verbatim.
  context.test_case.expected_patterns = {"fn", "("};
  EvalResult invalid = evaluate_pattern_match(context);
  EXPECT_FALSE(invalid.passed);
  EXPECT_EQ(invalid.details, "invalid pattern '(': regex parse error:\n    (\n    ^\nerror: unclosed group");
}

// Steps run by name in list order, and names are case-sensitive. trailing_newline strips every
// trailing CR and LF but keeps the space before them. collapse_whitespace turns each run,
// ideographic space included, into one space but keeps a single space at either end.
// numeric_tolerance: |3.14159 - 3.14| = 0.00159 <= 0.01 matches, no epsilon means exact, "1e3"
// equals "+1000.", non-numbers compare as text, and nan or inf never match, even against
// themselves.
TEST(NormalizeAndCompare, StepsAndTolerance) {
  struct Case {
    std::string actual;
    std::string expected;
    std::vector<std::string> steps;
    std::optional<double> epsilon;
    std::optional<std::string> extract;
    bool matched;
    std::vector<std::string> warnings;
  };
  // For regex_extract the pattern's group is taken from both sides, so "result=7 done" and
  // "result=7" both give "7"; text with no match is compared unchanged.
  const Case cases[] = {
      {"42\n", "42", {"trailing_newline"}, {}, {}, true, {}},
      {"42\n", "42", {}, {}, {}, false, {}},
      {"42 \r\n\n", "42 ", {"trailing_newline"}, {}, {}, true, {}},
      {"  a \n", "a", {"trim"}, {}, {}, true, {}},
      {"a\t  b", "a b", {"collapse_whitespace"}, {}, {}, true, {}},
      {"\na\u3000b ", " a b ", {"collapse_whitespace"}, {}, {}, true, {}},
      {"3.14159", "3.14", {"numeric_tolerance"}, 0.01, {}, true, {}},
      {"3.14159", "3.14", {"numeric_tolerance"}, {}, {}, false, {}},
      {" 1e3\n", "+1000.", {"numeric_tolerance"}, {}, {}, true, {}},
      {"abc", "abc", {"numeric_tolerance"}, {}, {}, true, {}},
      {"nan", "nan", {"numeric_tolerance"}, 1.0, {}, false, {}},
      {"inf", "INF", {"numeric_tolerance"}, 1.0, {}, false, {}},
      {"result=7 done", "result=7", {"regex_extract"}, {}, "result=(\\d+)", true, {}},
      {"no match", "no match", {"regex_extract"}, {}, "result=(\\d+)", true, {}},
      {"x", "x", {"regex_extract"}, {}, {}, true, {"regex_extract: no extract_pattern configured; skipped"}},
      {"x", "x", {"regex_extract"}, {}, "(", true, {}},
      {"x", "y", {"Trim", "trim"}, {}, {}, false, {"unknown normalize strategy \"Trim\"; skipped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actual + " | " + c.expected);
    OutputMatch match;
    match.normalize = c.steps;
    match.epsilon = c.epsilon;
    match.extract_pattern = c.extract;
    const Comparison comparison = normalize_and_compare(c.actual, c.expected, match);
    EXPECT_EQ(comparison.matched, c.matched);
    if (c.extract == "(") {
      ASSERT_EQ(comparison.warnings.size(), 1u);
      EXPECT_EQ(comparison.warnings[0],
                "regex_extract: invalid pattern \"(\": regex parse error:\n    (\n    ^\nerror: unclosed group");
    } else {
      EXPECT_EQ(comparison.warnings, c.warnings);
    }
  }
}

// The guards are checked in order: expected_output, then [output_match], then a non-empty run;
// each table row then changes run, timeout and normalize on the same context.
TEST(OutputMatches, RunsTheCaseCommand) {
  TempTree tree;
  EvalContext context = context_with("rust", tree.root());
  EXPECT_EQ(evaluate_output_matches(context).details, "no expected_output configured");
  context.test_case.expected_output = "42";
  EXPECT_EQ(evaluate_output_matches(context).details, "no [output_match] configured");
  context.test_case.output_match = OutputMatch{};
  EXPECT_EQ(evaluate_output_matches(context).details, "[output_match].run is empty");

  struct Case {
    std::vector<std::string> run;
    std::optional<std::uint64_t> timeout_ms;
    std::vector<std::string> normalize;
    bool passed;
    std::string details;
  };
  // "42\n" against "42" is 3 vs 2 bytes without a normalize step. stderr noise is ignored, and
  // normalize warnings are appended to a pass. Some(2) or None shows the exit code, None meaning
  // killed or never started. A timeout quotes the argv. The last row proves the command runs with
  // the workspace as its working directory.
  const Case cases[] = {
      {{"sh", "-c", "echo 42"}, 5000, {"trailing_newline"}, true, "stdout matched expected_output"},
      {{"sh", "-c", "echo 42"}, {}, {}, false, "stdout != expected_output (3 vs 2 bytes)"},
      {{"sh", "-c", "echo 42; echo noise >&2"}, {}, {"trim", "Trim"}, true,
       "stdout matched expected_output (normalize warnings: unknown normalize strategy \"Trim\"; skipped)"},
      {{"sh", "-c", "echo oops >&2; exit 2"}, {}, {}, false, "run exited with Some(2) (stderr: oops)"},
      {{"sh", "-c", "kill -9 $$"}, {}, {}, false, "run exited with None (stderr: )"},
      {{"sh", "-c", "sleep 5"}, 500, {}, false, "run timed out after 500 ms: [\"sh\", \"-c\", \"sleep 5\"]"},
      {{"/nonexistent"}, {}, {}, false,
       "run exited with None (stderr: runtime not found: /nonexistent (No such file or directory (os error 2)))"},
      {{"sh", "-c", "[ \"$PWD\" = \"" + tree.root() + "\" ] && echo 42"}, {}, {"trim"}, true,
       "stdout matched expected_output"},
  };
  for (const Case& c : cases) {
    context.test_case.output_match->run = c.run;
    context.test_case.output_match->timeout_ms = c.timeout_ms;
    context.test_case.output_match->normalize = c.normalize;
    EvalResult result = evaluate_output_matches(context);
    EXPECT_EQ(result.passed, c.passed);
    EXPECT_EQ(result.details, c.details);
  }
}

// Each entry is module, imported name if any, and a 1-based line. Relative imports, statements
// after ";" and names on the continuation lines of a parenthesized import yield nothing. A star
// import or "(" gives the module alone, and "a as b" records "a". Trailing comments and CRLF are
// tolerated.
TEST(ExtractImports, Statements) {
  const auto entries = extract_imports(
      "import os, sys  # comment\r\nfrom collections.abc import Mapping, Sequence\nfrom . import sibling\n"
      "    import numpy.linalg as la\nx = 1; import hidden\nfrom os import *\nfrom pkg import (\n    a,\n)\n"
      "from m import (a as b, c)\nfrom q import  ");
  const std::vector<ImportEntry> expected = {
      {"os", std::nullopt, 1},      {"sys", std::nullopt, 1},          {"collections.abc", "Mapping", 2},
      {"collections.abc", "Sequence", 2}, {"numpy.linalg", std::nullopt, 4}, {"os", std::nullopt, 6},
      {"pkg", std::nullopt, 7},     {"m", "a", 10},                    {"m", "c", 10},
      {"q", std::nullopt, 11},
  };
  EXPECT_EQ(entries, expected);
}

// A name is known when it or one of its dotted prefixes is in the set: "pkg.api.client" matches
// "pkg.api", but "pkg" does not match the longer entry.
TEST(ModuleIsKnown, DottedPrefixes) {
  ModuleSet known = stdlib_module_names();
  // The built-in standard-library set has exactly 35 names and lacks "xml", as the false cases
  // below show.
  EXPECT_EQ(known.size(), 35u);
  known.insert("pkg.api");
  for (const char* name : {"os", "os.path", "pkg.api", "pkg.api.client", "os..path"}) EXPECT_TRUE(module_is_known(name, known)) << name;
  for (const char* name : {"pkg", "pkg.other", "xml.etree.ElementTree", "requests", ""}) EXPECT_FALSE(module_is_known(name, known)) << name;
  EXPECT_FALSE(module_is_known("os", {}));
}

// The checks run in order: language (case-insensitive "python" only), then python_surface.json in
// case_dir, then any .py file outside .venv, then at least one import.
TEST(PythonImports, Verdicts) {
  TempTree tree;
  tree.mkdir("case");
  tree.mkdir("ws");
  EvalContext context = context_with("Python", tree.path("ws"));
  context.test_case.case_dir = tree.path("case");
  // The surface file is looked up in case_dir, not the workspace.
  EXPECT_EQ(evaluate_python_imports(context).details, "no python_surface.json — module check skipped");
  EXPECT_EQ(evaluate_python_imports(context_with("python3")).details, "non-Python case — skipped");

  tree.write("case/python_surface.json", "{\"modules\": [\"numpy\"], \"other\": {\"x\": [1]}}");
  // Files under .venv are not scanned, so its fabricated import is never seen.
  tree.write("ws/.venv/lib.py", "import fabricated\n");
  EXPECT_EQ(evaluate_python_imports(context).details, "no Python files in output");
  tree.write("ws/empty.py", "x = 1\n");
  EXPECT_EQ(evaluate_python_imports(context).details, "no imports to resolve");
  tree.write("ws/good.py", "import os, sys\nfrom collections.abc import Mapping, Sequence\nfrom . import sibling\n");
  // os, sys, Mapping and Sequence from collections.abc make 4; the relative import is not counted.
  EXPECT_EQ(evaluate_python_imports(context).details, "4/4 imports resolve to real modules");

  tree.write("ws/a.py", "import os\n\nimport requests\n");
  tree.write("ws/B.py", "import numpy.linalg as la\nimport xml\n");
  EvalResult fabricated = evaluate_python_imports(context);
  EXPECT_FALSE(fabricated.passed);
  // 8 imports in all: 4 in good.py, 2 in a.py, 2 in B.py; requests and xml are unknown, so 6/8.
  // numpy.linalg resolves through "numpy" in the surface file.
  EXPECT_DOUBLE_EQ(fabricated.score, 6.0 / 8.0);
  // Fabricated imports are listed by file path in byte order ("B.py" before "a.py"), each with its
  // line.
  EXPECT_EQ(fabricated.details, "2 fabricated module import(s) [module-level/crawl]: B.py:2 `xml`, a.py:3 `requests`");

  // A trailing comma, a non-string module and a duplicate key each make the surface file invalid,
  // with score 0 and the path in the details.
  for (const char* surface : {"{\"modules\": [\"a\",]}", "{\"modules\": [1]}", "{\"modules\": [], \"modules\": []}"}) {
    tree.write("case/python_surface.json", surface);
    EvalResult invalid = evaluate_python_imports(context);
    EXPECT_EQ(invalid.score, 0.0);
    EXPECT_TRUE(invalid.details.starts_with("invalid " + tree.path("case/python_surface.json") + ": "))
        << invalid.details;
  }
  // The array form fills modules by position; listing requests and xml makes all 8 resolve.
  tree.write("case/python_surface.json", "[[\"numpy\", \"requests\", \"xml\"]]");
  EXPECT_EQ(evaluate_python_imports(context).details, "8/8 imports resolve to real modules");
}

}  // namespace
}  // namespace vorn::eval
