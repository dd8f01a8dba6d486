// toml++ on the file the TOML engine is timed on (bench/toml_parse.py): the
// best time of a parse into its table, in microseconds, and the memory the
// parse holds at its peak; or, with --faults, the minor page faults of REPEAT
// parses in this fresh process. Built by the script against the Debian package.
//   toml_peer FILE REPEAT
//   toml_peer FILE REPEAT --faults
// Prints "tomlpp <us>" and "tomlpp_peak_kib <KiB>", or "tomlpp_faults <count>".
// (toml++ throws on a faulty text, which ends the run.)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <toml++/toml.h>

#include "bench/peak_memory.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "--faults")) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  bool ok = true;
  if (argc == 4) {
    const long before = bench::minor_faults();
    for (int i = 0, repeat = std::atoi(argv[2]); i < repeat; ++i) ok = ok && !toml::parse(text).empty();
    std::printf("tomlpp_faults %ld\n", bench::minor_faults() - before);
    return ok ? 0 : 1;
  }
  const long peak = bench::peak_growth_kib([&] {
    const toml::parse_result parsed = toml::parse(text);
    ok = ok && !parsed.empty();
  });
  double best = 1e300;
  for (int i = 0, repeat = std::atoi(argv[2]); i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const toml::parse_result parsed = toml::parse(text);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    ok = ok && !parsed.empty();
    best = std::min(best, took.count());
  }
  if (!ok) {
    std::fprintf(stderr, "toml++ refused the file\n");
    return 1;
  }
  std::printf("tomlpp %.1f\ntomlpp_peak_kib %ld\n", best, peak);
  return 0;
}
