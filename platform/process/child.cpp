/*
 * Starts a child process with posix_spawn and owns it until it is reaped. spawn refuses texts
 * holding NUL and makes close-on-exec pipes for the standard streams. It queues the file actions
 * (working directory, dup2 onto 0 to 2, closing everything from 3) and the attributes (SIGPIPE and
 * SIGXFSZ reset, empty mask, optional own process group). After the spawn it closes the parent's
 * copies of the child's ends. Child holds the pid, the parent's pipe ends and an optional pidfd.
 * wait reaps the child; peek_exit and wait_unreaped read its status without reaping; the
 * destructor closes the pipes and kills and reaps a child it still holds.
 */
#include "platform/process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

namespace vorn::process {
namespace {

// A pipe (read end, write end) whose two ends are close-on-exec and numbered
// above the standard streams, so that placing them on 0, 1 and 2 in the child
// never clobbers another one.
std::expected<std::pair<fs::UniqueFd, fs::UniqueFd>, Error> child_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(Error{errno, {}});
  fs::UniqueFd read_end(ends[0]);
  fs::UniqueFd write_end(ends[1]);
  for (fs::UniqueFd* end : {&read_end, &write_end}) {
    // pipe2 takes the lowest free numbers, so an end lands on 0, 1 or 2 when one of those is
    // closed here; it is then copied to the lowest free number from 3, and the assignment closes
    // the old one.
    if (end->get() > 2) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(Error{errno, {}});
    *end = fs::UniqueFd(moved);
  }
  return std::pair{std::move(read_end), std::move(write_end)};
}

// Owns a file-action list; when init fails, ok() is false and the destructor leaves the list
// alone.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const noexcept { return ok_; }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

// Owns spawn attributes under the same rule as FileActions.
class Attributes {
 public:
  Attributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~Attributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  bool ok() const noexcept { return ok_; }
  posix_spawnattr_t* get() noexcept { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

// In the child, SIGPIPE and SIGXFSZ go back to their default action and no signal is blocked, so
// this process's dispositions and mask are not handed on. With new_process_group, the child leads
// a group whose id is its pid. Returns the first nonzero error code.
int configure_attributes(posix_spawnattr_t* attributes, bool new_process_group) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  if (int rc = ::posix_spawnattr_setsigdefault(attributes, &defaults); rc != 0) return rc;
  if (int rc = ::posix_spawnattr_setsigmask(attributes, &empty_mask); rc != 0) return rc;
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (new_process_group) {
    if (int rc = ::posix_spawnattr_setpgroup(attributes, 0); rc != 0) return rc;
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  return ::posix_spawnattr_setflags(attributes, flags);
}

// `in` is the read end of the standard-input pipe, or -1 for the null device.
int configure_files(posix_spawn_file_actions_t* actions, const Command& command, int in, int out, int err) {
  // File actions run in order in the child before exec, so the directory change comes first.
  if (command.working_directory) {
    if (int rc = ::posix_spawn_file_actions_addchdir_np(actions, command.working_directory->c_str()); rc != 0) {
      return rc;
    }
  }
  if (in >= 0) {
    if (int rc = ::posix_spawn_file_actions_adddup2(actions, in, STDIN_FILENO); rc != 0) return rc;
  } else if (int rc = ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0); rc != 0) {
    return rc;
  }
  if (int rc = ::posix_spawn_file_actions_adddup2(actions, out, STDOUT_FILENO); rc != 0) return rc;
  if (int rc = ::posix_spawn_file_actions_adddup2(actions, err, STDERR_FILENO); rc != 0) return rc;
  // Every descriptor from 3 up is closed in the child, so only the three standard streams survive,
  // even ones lacking close-on-exec.
  return ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

// The system takes every text up to its first NUL byte: a path, argument or
// variable holding one would silently name something else (a workspace
// "/repo\0/other" would run in /repo), so such a command is refused.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool any_text_holds_nul(const Command& command) {
  if (holds_nul(command.program)) return true;
  if (command.working_directory && holds_nul(*command.working_directory)) return true;
  for (const std::string& argument : command.arguments) {
    if (holds_nul(argument)) return true;
  }
  for (const auto& [name, value] : command.environment.variables()) {
    if (holds_nul(name) || holds_nul(value)) return true;
  }
  return false;
}

}  // namespace

// For example, exit code 3 gives "exit status: 3" and SIGKILL gives "signal: 9".
std::string ExitStatus::text() const {
  return kind == Kind::exited ? fmt::format("exit status: {}", value) : fmt::format("signal: {}", value);
}

// Any code other than CLD_EXITED (killed or dumped) counts as signaled, with the signal number in
// si_status.
static ExitStatus status_from(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{ExitStatus::Kind::exited, info.si_status};
  return ExitStatus{ExitStatus::Kind::signaled, info.si_status};
}

// The moved-from Child gets pid -1, so its destructor neither kills nor waits.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_leader_(other.group_leader_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      pidfd_(std::move(other.pidfd_)) {}

// Pipes close first, so the child sees end of input and broken pipes. A child not yet reaped is
// then killed, with its group when it leads one, and reaped so no zombie is left.
Child::~Child() {
  stdin_ = fs::UniqueFd();
  stdout_ = fs::UniqueFd();
  stderr_ = fs::UniqueFd();
  if (pid_ <= 0) return;
  kill_group();
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::expected<ExitStatus, Error> Child::wait() {
  if (pid_ <= 0) return std::unexpected(Error{ECHILD, {}});
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) >= 0) break;
    if (errno == EINTR) continue;
    const int code = errno;
    // With pid_ at -1, the destructor will neither kill nor wait for this pid.
    pid_ = -1;  // nothing left to reap
    return std::unexpected(Error{code, {}});
  }
  pid_ = -1;
  // waitpid without WUNTRACED reports only ended children, so anything not ended by a signal is a
  // normal exit.
  if (WIFSIGNALED(status)) return ExitStatus{ExitStatus::Kind::signaled, WTERMSIG(status)};
  return ExitStatus{ExitStatus::Kind::exited, WEXITSTATUS(status)};
}

// WNOWAIT leaves the child waitable, so a later wait() still reaps it. With WNOHANG, a running
// child leaves si_pid at the zero that info{} set.
std::expected<std::optional<ExitStatus>, Error> Child::peek_exit() {
  if (pid_ <= 0) return std::unexpected(Error{ECHILD, {}});
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno != EINTR) return std::unexpected(Error{errno, {}});
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  return std::optional<ExitStatus>(status_from(info));
}

// Blocks until the child ends but leaves it unreaped, so its pid cannot be reused before a later
// wait.
std::expected<ExitStatus, Error> Child::wait_unreaped() {
  if (pid_ <= 0) return std::unexpected(Error{ECHILD, {}});
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return status_from(info);
    if (errno != EINTR) return std::unexpected(Error{errno, {}});
  }
}

// Waits up to `limit` for the child to end, without reaping it; callers recheck afterwards. A
// pidfd is opened on first need. Without one, the full limit is slept, with nanosleep resumed
// after each EINTR.
void Child::await_exit(std::chrono::nanoseconds limit) {
  if (limit <= std::chrono::nanoseconds::zero()) return;
  if (!pidfd_ && pid_ > 0) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));  // close-on-exec by definition
    if (fd >= 0) pidfd_ = fs::UniqueFd(fd);
  }
  if (pidfd_) {
    // Readable once the process has ended; round the limit up to whole
    // milliseconds so a wait never ends early.
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    pollfd watched{pidfd_.get(), POLLIN, 0};
    // For example, a 2.5 s limit polls for 2500 ms, 0.1 ms rounds up to 1 ms, and anything above
    // one minute polls for 60000 ms.
    const int timeout = millis > 60'000 ? 60'000 : static_cast<int>(millis);
    // A poll failure other than EINTR falls through to sleeping the full limit.
    if (::poll(&watched, 1, timeout) >= 0 || errno == EINTR) return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  // For example, 1.25 s becomes {1, 250000000}.
  timespec remaining{static_cast<time_t>(seconds.count()), static_cast<long>((limit - seconds).count())};
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

void Child::kill() noexcept {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

// With its own group, the child's pid is the group id, so every process in that group is killed.
void Child::kill_group() noexcept {
  if (pid_ > 0 && group_leader_) ::killpg(pid_, SIGKILL);
}

std::expected<Child, Error> spawn(const Command& command) {
  if (any_text_holds_nul(command)) return std::unexpected(Error{EINVAL, {}});
  std::pair<fs::UniqueFd, fs::UniqueFd> in;
  // Without pipe_stdin, both ends of `in` stay empty and the child reads the null device.
  if (command.pipe_stdin) {
    auto made = child_pipe();
    if (!made) return std::unexpected(made.error());
    in = std::move(*made);
  }
  auto out = child_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = child_pipe();
  if (!err) return std::unexpected(err.error());

  FileActions actions;
  Attributes attributes;
  // A failed init of either object is reported as ENOMEM.
  if (!actions.ok() || !attributes.ok()) return std::unexpected(Error{ENOMEM, {}});
  const int in_fd = command.pipe_stdin ? in.first.get() : -1;
  if (int rc = configure_files(actions.get(), command, in_fd, out->second.get(), err->second.get()); rc != 0) {
    return std::unexpected(Error{rc, {}});
  }
  if (int rc = configure_attributes(attributes.get(), command.new_process_group); rc != 0) {
    return std::unexpected(Error{rc, {}});
  }

  // argv starts with the program text as given, then the arguments, then a null terminator; the
  // casts fit posix_spawn's char* const[] parameter.
  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The entries are held in a local vector so that envp can point at their writable data until the
  // spawn returns.
  std::vector<std::string> entries = command.environment.entries();
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH for a program name without a slash; posix_spawn takes the program
  // as a path.
  auto* start = command.search_path ? &::posix_spawnp : &::posix_spawn;
  const int rc = start(&pid, command.program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc != 0) return std::unexpected(Error{rc, {}});
  // The child's ends now belong to it alone; closing ours lets reads see the end.
  in.first = fs::UniqueFd();
  out->second = fs::UniqueFd();
  err->second = fs::UniqueFd();
  // The Child takes the parent's ends: the stdin write end (empty without a pipe) and the read
  // ends of output and error.
  return Child(pid, command.new_process_group, std::move(in.second), std::move(out->first), std::move(err->first));
}

}  // namespace vorn::process
