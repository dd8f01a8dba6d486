#include "platform/process/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

namespace vorn::process {
namespace {

// A pipe whose two ends are close-on-exec and numbered above the standard
// streams, so that placing them on 1 and 2 in the child never clobbers the
// other one.
std::expected<std::pair<fs::UniqueFd, fs::UniqueFd>, Error> output_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(Error{errno, {}});
  fs::UniqueFd read_end(ends[0]);
  fs::UniqueFd write_end(ends[1]);
  for (fs::UniqueFd* end : {&read_end, &write_end}) {
    if (end->get() > 2) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(Error{errno, {}});
    *end = fs::UniqueFd(moved);
  }
  return std::pair{std::move(read_end), std::move(write_end)};
}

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

int configure_attributes(posix_spawnattr_t* attributes) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  if (int rc = ::posix_spawnattr_setsigdefault(attributes, &defaults); rc != 0) return rc;
  if (int rc = ::posix_spawnattr_setsigmask(attributes, &empty_mask); rc != 0) return rc;
  return ::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

int configure_files(posix_spawn_file_actions_t* actions, const Command& command, int out, int err) {
  if (command.working_directory) {
    if (int rc = ::posix_spawn_file_actions_addchdir_np(actions, command.working_directory->c_str()); rc != 0) {
      return rc;
    }
  }
  if (int rc = ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0); rc != 0) {
    return rc;
  }
  if (int rc = ::posix_spawn_file_actions_adddup2(actions, out, STDOUT_FILENO); rc != 0) return rc;
  if (int rc = ::posix_spawn_file_actions_adddup2(actions, err, STDERR_FILENO); rc != 0) return rc;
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

std::string ExitStatus::text() const {
  return kind == Kind::exited ? fmt::format("exit status: {}", value) : fmt::format("signal: {}", value);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)) {}

Child::~Child() {
  stdout_ = fs::UniqueFd();
  stderr_ = fs::UniqueFd();
  if (pid_ <= 0) return;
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
    pid_ = -1;  // nothing left to reap
    return std::unexpected(Error{code, {}});
  }
  pid_ = -1;
  if (WIFSIGNALED(status)) return ExitStatus{ExitStatus::Kind::signaled, WTERMSIG(status)};
  return ExitStatus{ExitStatus::Kind::exited, WEXITSTATUS(status)};
}

std::expected<Child, Error> spawn(const Command& command) {
  if (any_text_holds_nul(command)) return std::unexpected(Error{EINVAL, {}});
  auto out = output_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = output_pipe();
  if (!err) return std::unexpected(err.error());

  FileActions actions;
  Attributes attributes;
  if (!actions.ok() || !attributes.ok()) return std::unexpected(Error{ENOMEM, {}});
  if (int rc = configure_files(actions.get(), command, out->second.get(), err->second.get()); rc != 0) {
    return std::unexpected(Error{rc, {}});
  }
  if (int rc = configure_attributes(attributes.get()); rc != 0) return std::unexpected(Error{rc, {}});

  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> entries = command.environment.entries();
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(), argv.data(),
                               envp.data());
  if (rc != 0) return std::unexpected(Error{rc, {}});
  // The write ends now belong to the child alone; closing ours lets reads see the end.
  out->second = fs::UniqueFd();
  err->second = fs::UniqueFd();
  return Child(pid, std::move(out->first), std::move(err->first));
}

}  // namespace vorn::process
