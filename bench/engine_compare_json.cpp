// One side of the JSON engine comparison (bench/engine_compare.py): reads
// inputs (each a 4-byte little-endian length and the bytes) and prints, per
// input, one line telling everything a caller can observe of the parse: the
// failure's text, or the value written in both float styles, its size and
// the look-up of every key of its top object.

#include <cstdio>
#include <string>
#include <string_view>

#include "engine_compare_inputs.hpp"  // beside this file: the other revision's tree has no bench/
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string line;
  bench::for_each_input(argv[1], [&](std::string_view input) {
    line.clear();
    auto value = vorn::json::parse(input);
    if (!value) {
      line = "error " + value.error().display();
    } else {
      line = "value " + vorn::json::json_value_to_text(*value) + " " +
             vorn::json::json_value_to_text(*value, vorn::json::FloatStyle::bare_exponent);
      if (value->is_object()) {
        const vorn::json::Object& object = value->as_object();
        line += " size " + std::to_string(object.size()) + " keys";
        for (const auto& [key, member] : object) {
          const vorn::json::Value* found = object.find(key);
          line += found == &member ? " +" : " -";
        }
      }
    }
    for (char& c : line) {
      if (c == '\n') c = ' ';
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  });
  return 0;
}
