// The inputs file of bench/engine_compare.py, as each side's driver reads it:
// every input is a 4-byte little-endian length and that many bytes.
#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace bench {

// Calls `each` with every input of the file, in order.
template <class Each>
void for_each_input(const char* path, Each each) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t pos = 0; pos + 4 <= file.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + pos);
    const std::size_t size = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::size_t>(p[3]) << 24;
    each(std::string_view(file.data() + pos + 4, size));
    pos += 4 + size;
  }
}

}  // namespace bench
