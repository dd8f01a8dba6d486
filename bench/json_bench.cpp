// Times our JSON reader and writer against RapidJSON's and simdjson's DOM on
// the same files. Built and run by bench/json_bench.py, which also times the
// Python peers between its runs; prints one line per file and operation:
// "<file> <operation> <best seconds>".
//
//   json_bench [--ours-only] [--rounds N] file...
// --ours-only times our reader and writer alone (for the build of another
// revision that the script times beside this one); --rounds sets the rounds
// per file (by default 31, or 11 for files over 4 MB).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Times every operation once per round, round after round, and keeps each
// one's best time: operations compared with each other then see the same
// machine load, which a busy machine changes from second to second. Each
// timed run follows an untimed one of the same operation, so that it does not
// pay for the state the previous operation left the allocator in. An
// operation may have an untimed setup, run before each of its runs.
class Rounds {
 public:
  template <class F>
  void add(std::string name, F work, std::function<void()> setup = {}) {
    operations_.push_back({std::move(name), std::function<void()>(std::move(work)), std::move(setup), 1e300});
  }
  void run(int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (Operation& operation : operations_) {
        if (operation.setup) operation.setup();
        operation.work();
        if (operation.setup) operation.setup();
        const auto start = Clock::now();
        operation.work();
        const std::chrono::duration<double> took = Clock::now() - start;
        operation.best = std::min(operation.best, took.count());
      }
    }
  }
  void print(const char* file) const {
    for (const Operation& operation : operations_) std::printf("%s %s %.6f\n", file, operation.name.c_str(), operation.best);
  }

 private:
  struct Operation {
    std::string name;
    std::function<void()> work;
    std::function<void()> setup;
    double best;
  };
  std::vector<Operation> operations_;
};

volatile std::size_t sink;

}  // namespace

int main(int argc, char** argv) {
  bool ours_only = false;
  int fixed_rounds = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ours-only") == 0) {
      ours_only = true;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      fixed_rounds = std::atoi(argv[++i]);
    } else {
      files.push_back(argv[i]);
    }
  }
  for (const char* name : files) {
    std::ifstream in(name, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    const int rounds = fixed_rounds > 0 ? fixed_rounds : text.size() > 4'000'000 ? 11 : 31;

    auto ours = vorn::json::parse(text);
    if (!ours) {
      std::fprintf(stderr, "%s: %s\n", name, ours.error().display().c_str());
      return 1;
    }
    // The value written: parsed again before each timed write, so that the
    // write pays for putting every object's keys in order, as a sorted
    // write of values built in Python does.
    vorn::json::Value fresh;

    Rounds rounds_of;
    rounds_of.add("vorn_parse", [&] {
      auto value = vorn::json::parse(text);
      sink = value->is_array();
    });
    rounds_of.add(
        "vorn_write", [&] { sink = vorn::json::json_value_to_text(fresh).size(); },
        [&] { fresh = *vorn::json::parse(text); });

    rapidjson::Document document;
    simdjson::dom::parser simd_parser;
    const simdjson::padded_string padded(text);
    if (!ours_only) {
      document.Parse(text.data(), text.size());
      rounds_of.add("rapidjson_parse", [&] {
        rapidjson::Document parsed;
        parsed.Parse(text.data(), text.size());
        sink = parsed.HasParseError();
      });
      rounds_of.add("rapidjson_parse_full_precision_utf8_checked", [&] {
        rapidjson::Document parsed;
        parsed.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(text.data(),
                                                                                                 text.size());
        sink = parsed.HasParseError();
      });
      rounds_of.add("simdjson_parse", [&] {
        simdjson::dom::element parsed;
        sink = simd_parser.parse(padded).get(parsed) != simdjson::SUCCESS;
      });
      rounds_of.add("rapidjson_write", [&] {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        sink = buffer.GetSize();
      });
    }
    rounds_of.run(rounds);
    rounds_of.print(name);
  }
  return 0;
}
