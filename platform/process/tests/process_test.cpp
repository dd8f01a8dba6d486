/*
 * Exercises process launching against real children run through /bin/sh. run_and_capture must
 * gather both streams and the exit status, pass exactly the given environment, working directory
 * and empty input, and report start failures with the system error code. The spawn tests check
 * that no stray descriptor or ignored signal reaches a child, and that a dropped child handle is
 * reaped. Each test puts back any process-wide state it changes.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process/capture.hpp"
#include "platform/process/lookup.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::process {
namespace {

namespace stdfs = std::filesystem;
using testing::ScratchDir;

// The temporary stream closes at the end of its statement, so the text is on disk before the
// permissions change.
void write_file(const std::string& path, const std::string& text, stdfs::perms perms) {
  std::ofstream(path) << text;
  stdfs::permissions(path, perms);
}

// PATH is set because the child sees only the variables set on the command, so scripts could not
// find head, cat or grep otherwise.
Command shell(const std::string& script) {
  Command command("/bin/sh");
  command.arg("-c").arg(script);
  command.environment.set("PATH", "/usr/bin:/bin");
  return command;
}

TEST(RunAndCapture, CollectsBothStreamsAndTheExitCode) {
  auto output = run_and_capture(shell("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(output) << output.error().display();
  EXPECT_EQ(output->standard_output, "out");
  EXPECT_EQ(output->standard_error, "err");
  EXPECT_EQ(output->status.kind, ExitStatus::Kind::exited);
  EXPECT_EQ(output->status.value, 3);
  EXPECT_FALSE(output->status.success());
}

TEST(RunAndCapture, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Each stream gets far more than a pipe buffer, written alternately.
  auto output = run_and_capture(
      shell("i=0; while [ $i -lt 64 ]; do head -c 16384 /dev/zero; head -c 16384 /dev/zero >&2; i=$((i+1)); done"));
  ASSERT_TRUE(output) << output.error().display();
  // 64 rounds of 16384 bytes give 1048576 bytes per stream.
  EXPECT_EQ(output->standard_output.size(), 64u * 16384u);
  EXPECT_EQ(output->standard_error.size(), 64u * 16384u);
  EXPECT_TRUE(output->status.success());
}

TEST(RunAndCapture, TheEnvironmentIsExactlyTheOneGiven) {
  ::setenv("VORN_PROCESS_TEST_LEAK", "1", 1);
  // The variable set above must stay out of the output, since the child's environment holds only
  // what is set here.
  Command command("/usr/bin/env");
  command.environment.set("B", "2");
  command.environment.set("A", "1");
  command.environment.set("B", "3");  // replaced in place
  auto output = run_and_capture(command);
  ::unsetenv("VORN_PROCESS_TEST_LEAK");
  ASSERT_TRUE(output) << output.error().display();
  // B stays first though set again, so a repeated set replaces the value where it first went.
  EXPECT_EQ(output->standard_output, "B=3\nA=1\n");
}

TEST(RunAndCapture, RunsInTheWorkingDirectoryWithEmptyInput) {
  ScratchDir dir;
  Command command = shell("pwd; cat; echo end");
  command.working_directory = dir.root();
  auto output = run_and_capture(command);
  ASSERT_TRUE(output) << output.error().display();
  // cat returns at once on the empty input, so only pwd's line and end appear.
  EXPECT_EQ(output->standard_output, stdfs::canonical(dir.root()).string() + "\nend\n");
}

TEST(RunAndCapture, StartFailuresCarryTheSystemError) {
  ScratchDir dir;
  auto missing_program = run_and_capture(Command(dir.root() + "/nope"));
  ASSERT_FALSE(missing_program);
  EXPECT_EQ(missing_program.error().code, ENOENT);
  // The display joins the system's message with the error number, here 2 for ENOENT.
  EXPECT_EQ(missing_program.error().display(), "No such file or directory (os error 2)");

  Command in_missing_dir = shell("true");
  in_missing_dir.working_directory = dir.root() + "/missing";
  auto missing_dir = run_and_capture(in_missing_dir);
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().code, ENOENT);

  // Readable and writable but not executable, so starting it fails with EACCES.
  write_file(dir.root() + "/plain", "", stdfs::perms::owner_read | stdfs::perms::owner_write);
  auto not_executable = run_and_capture(Command(dir.root() + "/plain"));
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error().code, EACCES);

  // A bare name is not searched for along PATH.
  auto bare = run_and_capture(Command("sh"));
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().code, ENOENT);
}

TEST(RunAndCapture, ANulByteInAnyTextRefusesTheCommand) {
  // The system would cut each text at its NUL and run something else: in the
  // existing directory before the NUL, or with a shortened argument.
  ScratchDir dir;
  // The length argument is needed: built from the literal alone, the string would stop at the NUL
  // and be empty.
  const std::string nul("\0", 1);
  Command in_cut_dir = shell("pwd");
  in_cut_dir.working_directory = dir.root() + nul + "/elsewhere";
  Command cut_argument = shell("echo ran" + nul + "; exit 1");
  Command cut_variable = shell("true");
  cut_variable.environment.set("X", "a" + nul + "b");
  Command cut_program(dir.root() + nul + "/sh");
  for (const Command* command : {&in_cut_dir, &cut_argument, &cut_variable, &cut_program}) {
    auto output = run_and_capture(*command);
    ASSERT_FALSE(output) << output->standard_output;
    EXPECT_EQ(output.error().display(), "Invalid argument (os error 22)");
  }
}

TEST(RunAndCapture, ReportsTheSignalThatEndedTheChild) {
  // $$ is the shell's own process, so SIGKILL (9) ends the child itself and no exit code exists.
  auto output = run_and_capture(shell("kill -9 $$"));
  ASSERT_TRUE(output) << output.error().display();
  EXPECT_EQ(output->status.kind, ExitStatus::Kind::signaled);
  EXPECT_EQ(output->status.value, 9);
  EXPECT_EQ(output->status.text(), "signal: 9");
}

TEST(Spawn, TheChildInheritsNoDescriptorAndNoIgnoredSignal) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  // 57 is the descriptor number the script probes in /proc/self/fd.
  ASSERT_GE(::dup2(leaked, 57), 0);
  // An ignored disposition survives exec, so this passes only if the child starts with SIGPIPE
  // reset.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  auto output = run_and_capture(shell("test -e /proc/self/fd/57 && echo leaked; grep SigIgn /proc/self/status"));
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(57);
  ::close(leaked);
  ASSERT_TRUE(output) << output.error().display();
  const std::string& text = output->standard_output;
  EXPECT_EQ(text.find("leaked"), std::string::npos);
  // The SigIgn line holds a tab, then a hexadecimal mask where bit n-1 stands for signal n, so
  // SIGPIPE (13 on Linux) is 0x1000.
  const auto tab = text.find('\t');
  ASSERT_NE(tab, std::string::npos) << text;
  const unsigned long long ignored = std::strtoull(text.c_str() + tab + 1, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << text;
}

TEST(Spawn, AChildDroppedWithoutWaitingIsKilledAndReaped) {
  pid_t pid = -1;
  {
    auto child = spawn(shell("sleep 30"));
    ASSERT_TRUE(child) << child.error().display();
    pid = child->pid();
  }
  errno = 0;
  // ECHILD shows the pid is no longer a child of this process, so it was already reaped.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(FindInAbsolutePath, TakesOnlyAbsoluteEntriesAndExecutableRegularFiles) {
  ScratchDir dir;
  const std::string& root = dir.root();
  const auto exec = stdfs::perms::owner_all;
  for (const char* sub : {"/relative", "/plain", "/dir", "/good", "/linked", "/dangling"}) {
    stdfs::create_directory(root + sub);
  }
  write_file(root + "/plain/git", "", stdfs::perms::owner_read);
  stdfs::create_directory(root + "/dir/git");
  write_file(root + "/good/git", "", exec);
  stdfs::create_symlink(root + "/good/git", root + "/linked/git");
  stdfs::create_symlink(root + "/missing", root + "/dangling/git");
  write_file(root + "/relative/git", "", exec);

  // From root, the relative entries point at the executable relative/git, so only skipping them
  // gives the expected results.
  ASSERT_EQ(::chdir(root.c_str()), 0);
  struct Case {
    std::string path;
    std::optional<std::string> found;
  };
  // Empty and relative entries are skipped; non-executable files, directories and dangling links
  // are passed over; a symlink is returned under its own path; a trailing slash adds no second
  // slash.
  const Case cases[] = {
      {"::" + root + "/good", root + "/good/git"},
      {"relative:.:" + root + "/good", root + "/good/git"},
      {"relative", std::nullopt},
      {root + "/plain:" + root + "/dir:" + root + "/dangling:" + root + "/good", root + "/good/git"},
      {root + "/linked:" + root + "/good", root + "/linked/git"},
      {root + "/good/", root + "/good/git"},
      {"", std::nullopt},
      {root + "/plain", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_in_absolute_path(c.path, "git"), c.found) << c.path;
  ASSERT_EQ(::chdir("/"), 0);
}

}  // namespace
}  // namespace vorn::process
