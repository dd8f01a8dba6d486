// A stand-in for the libFuzzer driver, so the fuzz targets also run where
// clang is not available (the normal and the sanitizer test builds). It
// replays the seed corpus and then feeds generated inputs: seeds with a few
// random byte edits, spliced seeds and plain random bytes, from a fixed seed
// so that a failure reproduces.
//   <target>_replay [--generate N] [--seed S] [--save-failure FILE] PATH...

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
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

void load(const std::filesystem::path& path, std::vector<Input>& corpus) {
  if (std::filesystem::is_directory(path)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) load(file, corpus);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Input generate(const std::vector<Input>& corpus, std::mt19937_64& rng) {
  auto pick = [&rng](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  Input input;
  const std::size_t mode = pick(8);
  if (corpus.empty() || mode == 0) {
    input.resize(pick(64));
    for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    return input;
  }
  input = corpus[pick(corpus.size())];
  if (mode == 1) {
    // Splice: the front of one seed and the back of another.
    const Input& other = corpus[pick(corpus.size())];
    input.resize(pick(input.size() + 1));
    input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(pick(other.size() + 1)), other.end());
  }
  for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
    switch (pick(5)) {
      case 0:
        if (!input.empty()) input[pick(input.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:
        if (!input.empty()) input[pick(input.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 2: input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)), static_cast<std::uint8_t>(rng())); break;
      case 3:
        if (!input.empty()) input.erase(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size())));
        break;
      default: input.resize(pick(input.size() + 1)); break;
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t generated = 0;
  std::uint64_t seed = 1;
  const char* save_failure = nullptr;
  std::vector<Input> corpus;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--generate") == 0 && i + 1 < argc) {
      generated = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--save-failure") == 0 && i + 1 < argc) {
      save_failure = argv[++i];
    } else {
      load(argv[i], corpus);
    }
  }
  for (const Input& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());

  std::mt19937_64 rng(seed);
  for (std::size_t n = 0; n < generated; ++n) {
    const Input input = generate(corpus, rng);
    if (save_failure != nullptr) {
      // Written before the run, so an abort leaves the offending input behind.
      std::ofstream(save_failure, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu seed inputs and %zu generated inputs ran clean\n", corpus.size(), generated);
  return 0;
}
