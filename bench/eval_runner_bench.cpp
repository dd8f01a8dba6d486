// Times the sandboxed runner of case commands from start to result: spawning
// in a new process group, polling to the end, the group kill and the reader
// hand-over. Built and run by bench/eval_runner.py, which times Python's
// subprocess.run on the same commands.
// Usage: eval_runner_bench RUNS -- ARGV...   prints "<median seconds> <best seconds>".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vorn-eval/src/sandbox.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s RUNS -- ARGV...\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  vorn::eval::SandboxedCommand command;
  command.timeout_ms = 60000;
  command.cwd = "/tmp";
  for (int i = 3; i < argc; ++i) command.argv.emplace_back(argv[i]);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = vorn::eval::run_sandboxed_command(command);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (outcome.exit_code != 0) {
      std::fprintf(stderr, "command failed: %s\n", outcome.stderr_text.c_str());
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("%.9f %.9f\n", times[times.size() / 2], times.front());
  return 0;
}
