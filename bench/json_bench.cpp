// Times our JSON reader and writer against RapidJSON's DOM on the same files.
// Built and run by bench/json_bench.py, which also times Python's json module;
// prints one line per file and operation: "<file> <operation> <best seconds>".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace {

template <class F>
double best_seconds(int repeats, F&& work) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

volatile std::size_t sink;

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    const int repeats = text.size() > 4'000'000 ? 7 : 25;
    const char* name = argv[i];

    auto ours = vorn::json::parse(text);
    if (!ours) {
      std::fprintf(stderr, "%s: %s\n", name, ours.error().display().c_str());
      return 1;
    }
    std::printf("%s vorn_parse %.6f\n", name, best_seconds(repeats, [&] {
      auto value = vorn::json::parse(text);
      sink = value->is_array();
    }));
    std::printf("%s vorn_write %.6f\n", name, best_seconds(repeats, [&] {
      sink = vorn::json::json_value_to_text(*ours).size();
    }));

    std::printf("%s rapidjson_parse %.6f\n", name, best_seconds(repeats, [&] {
      rapidjson::Document document;
      document.Parse(text.data(), text.size());
      sink = document.HasParseError();
    }));
    std::printf("%s rapidjson_parse_full_precision_utf8_checked %.6f\n", name, best_seconds(repeats, [&] {
      rapidjson::Document document;
      document.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
      sink = document.HasParseError();
    }));
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    std::printf("%s rapidjson_write %.6f\n", name, best_seconds(repeats, [&] {
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      document.Accept(writer);
      sink = buffer.GetSize();
    }));
  }
  return 0;
}
