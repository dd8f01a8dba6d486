// Runs the fuzz target without libFuzzer (for compilers that have none):
// first every file given (seed corpus files or directories of them), then a
// fixed number of inputs, half random JSON texts (some of them mutated), half
// mutations of the seeds and of earlier inputs, drawn with a fixed seed so
// that a failure can be replayed.
//
//   json_reader_fuzz [--runs=N] [--seed=S] PATH...

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pieces that tend to reach the reader's corners.
const char* const tokens[] = {
    "[", "]", "{", "}", ":", ",", "\"", "\\", "null", "true", "false", "-", "0", "-0", "1e400", "1e-400", "1.",
    "18446744073709551616", "-9223372036854775809", "\\u", "\\uD800", "\\uDC00", "\\uD83D\\uDE00", "\\u00e9", "\x01",
    "\xC3", "\xC3\xA9", "\xE2\x82\xAC", "\xED\xA0\x80", "\xFF", " ", "\n", "\"ordinal\":", "\"call\":", "\"name\":",
    "\"items\":", "\"tags\":", "\"shape\":", "\"extra\":", "\"count\":", "\"cost\":", "{\"a\":null}", "\"b\"",
};

// A random JSON text in forms the writer never uses: spaces and line breaks
// between tokens, escapes, exponents, repeated keys, the record's field names.
void random_json(std::string& out, std::mt19937_64& random, int depth) {
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto space = [&] {
    static const char* const spaces[] = {"", "", "", " ", "\n", "\t ", "\r\n  "};
    out += spaces[below(std::size(spaces))];
  };
  static const char* const scalars[] = {
      "null", "true", "false", "0", "-0", "7", "-12", "4294967296", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "1.5", "-0.0", "2E+3", "1e-7", "0.000001", "1e16", "123456.789e-2", "1e308",
      "\"\"", "\"a\"", "\"\\u00e9\\n\\t\\\"\\/\"", "\"\\uD83D\\uDE00\"", "\"\xC3\xA9\xE2\x82\xAC\"",
      "\"completed\"", "\"a\"", "\"b\""};
  static const char* const keys[] = {"ordinal", "call", "name", "flag", "items", "tags", "shape",
                                     "extra",   "count", "cost", "a",    "b",     "",      "\\u0061"};
  space();
  const std::size_t choice = depth > 6 ? below(3) : below(6);
  if (choice < 3) {
    out += scalars[below(std::size(scalars))];
  } else if (choice < 5 - (depth > 3)) {
    out += '[';
    for (std::size_t n = below(5), i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      random_json(out, random, depth + 1);
    }
    space();
    out += ']';
  } else {
    out += '{';
    for (std::size_t n = below(6), i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      space();
      out += '"';
      out += keys[below(std::size(keys))];
      out += '"';
      space();
      out += ':';
      random_json(out, random, depth + 1);
    }
    space();
    out += '}';
  }
  space();
}

std::string mutate(std::string input, std::mt19937_64& random, const std::vector<std::string>& seeds) {
  auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
  for (int edits = 1 + static_cast<int>(below(4)); edits > 0; --edits) {
    const std::size_t at = below(input.size() + 1);
    switch (below(8)) {
      case 0: if (at < input.size()) input.erase(at, 1 + below(4)); break;
      case 1: input.insert(at, 1, static_cast<char>(random())); break;
      case 2: if (at < input.size()) input[at] = static_cast<char>(input[at] ^ (1u << below(8))); break;
      case 3: input.insert(at, tokens[below(std::size(tokens))]); break;
      case 4: input.resize(at); break;
      case 5: {  // deep nesting, past the limit or just below it
        const std::size_t depth = below(2) ? 120 + below(16) : 1000 + below(100000);
        input.insert(at, std::string(depth, below(2) ? '[' : '{'));
        break;
      }
      case 6: {  // splice in part of another seed
        const std::string& other = seeds[below(seeds.size())];
        const std::size_t from = below(other.size() + 1);
        input.insert(at, other.substr(from, below(other.size() - from + 1)));
        break;
      }
      default: if (at < input.size()) input.insert(at, input.substr(at, below(16))); break;
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  std::uint64_t seed = 1;
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--runs=", 7) == 0) {
      runs = std::strtol(arg + 7, nullptr, 10);
    } else if (std::strncmp(arg, "--seed=", 7) == 0) {
      seed = std::strtoull(arg + 7, nullptr, 10);
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) seeds.push_back(read_file(entry.path()));
      }
    } else {
      seeds.push_back(read_file(arg));
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  for (const std::string& input : seeds) run(input);

  std::mt19937_64 random(seed);
  std::vector<std::string> pool = seeds;
  for (long i = 0; i < runs; ++i) {
    std::string input;
    if (i % 2 == 0) {
      random_json(input, random, 0);
      if (random() % 2 == 0) input = mutate(std::move(input), random, seeds);
    } else {
      input = mutate(pool[static_cast<std::size_t>(random() % pool.size())], random, seeds);
    }
    run(input);
    // Keep some mutants as parents, so edits pile up across generations.
    if (pool.size() < 4096 && input.size() < 65536 && random() % 4 == 0) pool.push_back(std::move(input));
  }
  std::printf("json fuzz: %zu seeds and %ld generated inputs read without a fault\n", seeds.size(), runs);
  return 0;
}
