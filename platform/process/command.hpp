#pragma once
// A child process to start: an executable named by its path, an argument list
// and an explicit environment. Nothing is inherited from the parent's
// environment unless the caller copies it in (Environment::inherited), and no
// shell ever sees the arguments.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::process {

// Environment variables in the order they were set. Setting a name again
// replaces its value in place.
class Environment {
 public:
  // A copy of this process's environment, in its order.
  static Environment inherited();

  void set(std::string_view name, std::string_view value);
  // Drops the variable when it is present.
  void remove(std::string_view name);
  // "NAME=value" entries, in order.
  std::vector<std::string> entries() const;
  const std::vector<std::pair<std::string, std::string>>& variables() const noexcept { return variables_; }

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
};

struct Command {
  // The executable's path. It is used as given: no PATH search happens, so a
  // caller resolves names first (see lookup.hpp). It is also argv[0].
  std::string program;
  std::vector<std::string> arguments;  // argv[1..]
  // The child's working directory; absent keeps the parent's.
  std::optional<std::string> working_directory;
  // The child's whole environment.
  Environment environment;
  // Look `program` up along this process's PATH when it holds no slash, by
  // the system's own rules (relative entries included); for commands whose
  // name the caller means to be found the usual way.
  bool search_path = false;
  // The child leads a new process group whose id is its process id, so the
  // whole group can be signalled (Child::kill_group).
  bool new_process_group = false;
  // The child's standard input is a pipe (Child::stdin_fd) instead of the
  // null device.
  bool pipe_stdin = false;

  explicit Command(std::string program_path) : program(std::move(program_path)) {}

  Command& arg(std::string_view argument) {
    arguments.emplace_back(argument);
    return *this;
  }
};

// The value of a variable of this process's environment, if it is set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace vorn::process
