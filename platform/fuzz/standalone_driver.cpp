// Runs a fuzz target written in libFuzzer's form (LLVMFuzzerTestOneInput)
// where the compiler has no libFuzzer: it replays the seed inputs, then feeds
// the target mutations of them drawn from a fixed seed, so that any failure
// replays exactly. Mutations flip and insert bytes, insert tokens of the
// target's dictionary (libFuzzer's .dict format), repeat a token many times
// (deep nesting), erase, truncate, duplicate and splice; some mutants become
// parents, so edits pile up across generations.
//
//   TARGET [--runs=N] [--seed=S] [--max-length=L] [--dict=FILE] PATH...
//
// PATHs are seed files or folders of them (read recursively, in name order).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/ascii.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void collect(const fs::path& path, std::vector<std::string>& out) {
  if (!fs::is_directory(path)) {
    out.push_back(read_file(path));
    return;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) out.push_back(read_file(file));
}

// Reads a dictionary: one quoted token per line (optionally `name=` before
// it), with \\, \" and \xNN escapes; other lines are ignored.
std::vector<std::string> read_dictionary(const fs::path& path) {
  std::vector<std::string> tokens;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
    std::string token;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (line[i] != '\\' || i + 1 >= close) {
        token += line[i];
      } else if (line[i + 1] == 'x' && i + 3 < close && vorn::text::hex_digit_value(line[i + 2]) >= 0 && vorn::text::hex_digit_value(line[i + 3]) >= 0) {
        token += static_cast<char>(vorn::text::hex_digit_value(line[i + 2]) * 16 + vorn::text::hex_digit_value(line[i + 3]));
        i += 3;
      } else {
        token += line[++i];
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

struct Mutator {
  std::mt19937_64 random;
  const std::vector<std::string>& seeds;
  const std::vector<std::string>& tokens;
  std::size_t max_length;

  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); }

  const std::string& token() {
    static const std::string none;
    return tokens.empty() ? none : tokens[below(tokens.size())];
  }

  std::string mutate(std::string input) {
    for (std::size_t edits = 1 + below(4); edits > 0; --edits) {
      const std::size_t at = below(input.size() + 1);
      switch (below(9)) {
        case 0:
          if (!input.empty()) input[below(input.size())] ^= static_cast<char>(1u << below(8));
          break;
        case 1: input.insert(at, 1, static_cast<char>(below(256))); break;
        case 2: input.insert(at, token()); break;
        case 3: input.erase(at, 1 + below(16)); break;
        case 4: input.resize(at); break;
        case 5: {  // one token many times: nesting just below or far past a limit
          const std::string& repeated = token();
          const std::size_t times = below(2) ? 100 + below(60) : 1000 + below(20000);
          std::string run;
          for (std::size_t i = 0; i < times && run.size() < max_length; ++i) run += repeated;
          input.insert(at, run);
          break;
        }
        case 6: {  // splice in part of another seed
          const std::string& other = seeds[below(seeds.size())];
          if (!other.empty()) {
            const std::size_t from = below(other.size());
            input.insert(at, other.substr(from, 1 + below(64)));
          }
          break;
        }
        default:
          if (!input.empty()) {
            const std::size_t from = below(input.size());
            input.insert(at, input.substr(from, 1 + below(32)));
          }
          break;
      }
      if (input.size() > max_length) input.resize(max_length);
    }
    return input;
  }
};

std::uint64_t number_after(const char* arg, std::size_t prefix) { return std::strtoull(arg + prefix, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t runs = 10000;
  std::uint64_t seed = 1;
  std::size_t max_length = 1 << 16;
  std::vector<std::string> seeds;
  std::vector<std::string> tokens;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--runs=", 7) == 0) runs = number_after(arg, 7);
    else if (std::strncmp(arg, "--seed=", 7) == 0) seed = number_after(arg, 7);
    else if (std::strncmp(arg, "--max-length=", 13) == 0) max_length = number_after(arg, 13);
    else if (std::strncmp(arg, "--dict=", 7) == 0) tokens = read_dictionary(arg + 7);
    else collect(arg, seeds);
  }
  if (seeds.empty()) seeds.emplace_back();
  for (const std::string& input : seeds) run(input);

  Mutator mutator{std::mt19937_64(seed), seeds, tokens, max_length};
  std::vector<std::string> pool = seeds;
  for (std::uint64_t i = 0; i < runs; ++i) {
    std::string input = mutator.mutate(pool[mutator.below(pool.size())]);
    run(input);
    if (pool.size() < 4096 && mutator.below(4) == 0) pool.push_back(std::move(input));
  }
  std::printf("%zu seeds replayed and %llu mutations run without a fault\n", seeds.size(),
              static_cast<unsigned long long>(runs));
  return 0;
}
