// One side of the JSON engine comparison (bench/engine_compare.py): reads
// inputs (each a 4-byte little-endian length and the bytes) and prints, per
// input, one line telling everything a caller can observe of the parse: the
// failure's text, or the value written in both float styles, its size and
// the look-up of every key of its top object.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string line;
  for (std::size_t pos = 0; pos + 4 <= file.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + pos);
    const std::size_t size = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::size_t>(p[3]) << 24;
    const std::string_view input(file.data() + pos + 4, size);
    pos += 4 + size;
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
  }
  return 0;
}
