// A stand-in for libFuzzer's driver where the compiler has no libFuzzer: it
// replays given files or folders through LLVMFuzzerTestOneInput, or, with
// --iterations, feeds it mutations of a seed corpus from a fixed random seed
// (byte flips, inserted TOML tokens, deletions, duplications and splices).
//
//   toml_fuzz_X [--iterations N] [--seed S] [--max-length L] PATH...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// The target linked in defines this entry point; its return value is ignored here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

void run(const std::string& input) { LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()); }

// The file is read in binary mode, so "\r\n" and other bytes reach the target unchanged.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void collect(const fs::path& path, std::vector<std::string>& out) {
  if (fs::is_directory(path)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Directory iteration order is unspecified; sorting keeps the replay order, and so the
    // mutations made from a given seed, the same across runs.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) out.push_back(read_file(file));
  } else {
    out.push_back(read_file(path));
  }
}

// `std::string_view("\0", 1)` holds one NUL byte, whereas a plain "\0" literal would make an empty
// view.
constexpr std::string_view tokens[] = {
    "[", "]", "[[", "]]", "{", "}", "=", ".", ",", "\"", "'", "\"\"\"", "'''", "#", "\n", "\r\n", "\r", " ", "\t",
    "\\", "\\u00e9", "\\U0001F600", "\\x41", "\\e", "\\\n", "0x", "0o", "0b", "_", "1e", "e-", "1.5", "+", "-", "inf",
    "nan", "true", "false", "1979-05-27", "T07:32:00", " 07:32", ".999999", "Z", "-07:00", "a.b", "\"k\"", "a = 1\n",
    "[t]\n", "[[t]]\n", "t.x = 1\n", "9223372036854775808", "340282366920938463463374607431768211456", "1e999",
    "\xff", "\xc3\xa9", "\xe2\x98", std::string_view("\0", 1), "\x7f",
};

std::string mutate(std::string input, const std::vector<std::string>& seeds, std::mt19937_64& random, std::size_t max_length) {
  // `below(n)` gives a value in [0, n). For n == 0 it returns 0 rather than taking a modulo by
  // zero.
  const auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(random() % n); };
  // Each call applies 1 to 4 mutations.
  const std::size_t rounds = 1 + below(4);
  for (std::size_t round = 0; round < rounds; ++round) {
    // `at` can equal the size, so insertions can also append at the end.
    const std::size_t at = below(input.size() + 1);
    switch (below(7)) {
      case 0:
        // This flips one random bit of one random byte.
        if (!input.empty()) input[below(input.size())] ^= static_cast<char>(1u << below(8));
        break;
      case 1: input.insert(at, 1, static_cast<char>(below(256))); break;
      case 2: input.insert(at, tokens[below(std::size(tokens))]); break;
      // `erase` stops at the end of the string; with `at` equal to the size it removes nothing.
      case 3: input.erase(at, below(16)); break;
      case 4:
        if (!input.empty()) {
          const std::size_t from = below(input.size());
          // This copies up to 32 of the input's own bytes, with `substr` clamping the length at
          // the end.
          input.insert(at, input.substr(from, 1 + below(32)));
        }
        break;
      case 5: {
        // `main` always passes a non-empty `inputs` as the seeds, so this index is in range.
        const std::string& other = seeds[below(seeds.size())];
        if (!other.empty()) {
          const std::size_t from = below(other.size());
          input.insert(at, other.substr(from, 1 + below(64)));
        }
        break;
      }
      // This inserts a run of 1 to 200 copies of either '[' or '{'.
      case 6: input.insert(at, std::string(1 + below(200), "[{"[below(2)])); break;
    }
    // Truncating after each round keeps every intermediate and final input within `max_length`.
    if (input.size() > max_length) input.resize(max_length);
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t iterations = 0;
  std::uint64_t seed = 1;
  std::size_t max_length = 4096;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A flag needs a following value, or else it is read as a path. A non-numeric value makes
    // `strtoull` return 0, so "--iterations x" runs no mutations.
    if ((arg == "--iterations" || arg == "--seed" || arg == "--max-length") && i + 1 < argc) {
      const std::uint64_t number = std::strtoull(argv[++i], nullptr, 10);
      if (arg == "--iterations") iterations = number;
      else if (arg == "--seed") seed = number;
      else max_length = static_cast<std::size_t>(number);
    } else {
      collect(arg, inputs);
    }
  }
  for (const std::string& input : inputs) run(input);
  if (iterations > 0) {
    // With no paths given, mutation starts from one empty input. That input is also the only seed,
    // so splicing from the seeds inserts nothing.
    if (inputs.empty()) inputs.emplace_back();
    std::mt19937_64 random(seed);
    for (std::uint64_t i = 0; i < iterations; ++i) {
      // The base input is picked with the same generator as the mutations, so the whole sequence
      // depends only on the seed, the inputs and `max_length`.
      run(mutate(inputs[static_cast<std::size_t>(random() % inputs.size())], inputs, random, max_length));
    }
  }
  std::printf("%zu inputs replayed, %llu mutations run\n", inputs.size(), static_cast<unsigned long long>(iterations));
  return 0;
}
