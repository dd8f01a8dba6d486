// Times the TOML engine on one file: the document path (parse into the read
// tree, then convert to the generic table as the loader does) and the editor
// (parse into the format-keeping model, then render). Prints the best time of
// each in microseconds; or, with --peak, the memory one of them holds at its
// peak in KiB; or, with --faults, the minor page faults of REPEAT runs of one
// of them in this fresh process. Driven by bench/toml_parse.py.
//
//   toml_bench FILE [REPEAT]
//   toml_bench FILE --peak document|editor
//   toml_bench FILE --faults document|editor REPEAT

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "bench/peak_memory.hpp"
#include "platform/toml/document.hpp"
#include "platform/toml/edit/document.hpp"
#include "platform/toml/text_readers.hpp"

namespace {

template <typename Work>
double best_microseconds(int repeat, Work work) {
  double best = 1e300;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const int repeat = argc > 2 ? std::atoi(argv[2]) : 50;

  bool ok = true;
  const auto document_work = [&] {
    auto parsed = vorn::toml::parse_document(text);
    ok = ok && parsed.has_value() && vorn::toml::toml_value_from_toml_text(parsed->root()).has_value();
  };
  const auto editor_work = [&] {
    auto parsed = vorn::toml::edit::Document::parse(text);
    ok = ok && parsed.has_value() && parsed->render().size() == text.size();
  };
  if (argc > 4 && std::string_view(argv[2]) == "--faults") {
    const bool document_path = std::string_view(argv[3]) == "document";
    const long before = bench::minor_faults();
    for (int i = 0, runs = std::atoi(argv[4]); i < runs; ++i) document_path ? document_work() : editor_work();
    std::printf("%s_faults %ld\n", document_path ? "document" : "editor", bench::minor_faults() - before);
    return ok ? 0 : 1;
  }
  if (argc > 2 && std::string_view(argv[2]) == "--peak") {
    // One path per process: memory the other freed would hide this one's.
    const bool document_path = argc > 3 && std::string_view(argv[3]) == "document";
    const long peak = bench::peak_growth_kib([&] {
      if (document_path) {
        auto parsed = vorn::toml::parse_document(text);
        ok = parsed.has_value();
        auto table = vorn::toml::toml_value_from_toml_text(parsed->root());
        ok = ok && table.has_value();
      } else {
        auto parsed = vorn::toml::edit::Document::parse(text);
        ok = parsed.has_value();
      }
    });
    std::printf("%s_peak_kib %ld\n", document_path ? "document" : "editor", peak);
    return ok ? 0 : 1;
  }
  const double document = best_microseconds(repeat, document_work);
  const double editor = best_microseconds(repeat, editor_work);
  if (!ok) {
    std::fprintf(stderr, "the file did not parse\n");
    return 1;
  }
  std::printf("document %.1f\neditor %.1f\n", document, editor);
  return 0;
}
