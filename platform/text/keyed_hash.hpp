#pragma once
// SipHash-1-3 with a random key: a string hash whose values, and so which
// keys share a slot of a table indexed by it and the iteration order of a map
// using it, cannot be predicted from outside. Tables whose keys come from
// outside (a configuration file, a method name) use it, so that no input can
// be made of keys that all land on one slot and make each lookup walk them all.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>

namespace vorn::text {

class KeyedHash {
 public:
  using is_transparent = void;

  KeyedHash() {
    std::random_device device;
    k0_ = (std::uint64_t{device()} << 32) | device();
    k1_ = (std::uint64_t{device()} << 32) | device();
  }
  KeyedHash(std::uint64_t k0, std::uint64_t k1) : k0_(k0), k1_(k1) {}

  // One key for the whole process, drawn on first use: for tables made and
  // dropped by the thousand, which should not each pay for drawing one.
  static const KeyedHash& process() {
    static const KeyedHash hash;
    return hash;
  }

  std::size_t operator()(std::string_view text) const noexcept { return sip13(text); }

  std::uint64_t sip13(std::string_view text) const noexcept {
    std::uint64_t v0 = k0_ ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1_ ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0_ ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1_ ^ 0x7465646279746573ULL;
    auto round = [&] {
      v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
      v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
      v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
      v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    const std::size_t size = text.size();
    const char* data = text.data();
    std::size_t pos = 0;
    for (; pos + 8 <= size; pos += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + pos, 8);  // little-endian hosts only, as every target is
      v3 ^= word;
      round();
      v0 ^= word;
    }
    std::uint64_t last = std::uint64_t{size & 0xFF} << 56;
    for (std::size_t i = 0; pos + i < size; ++i) last |= std::uint64_t{static_cast<unsigned char>(data[pos + i])} << (8 * i);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  std::uint64_t k0_;
  std::uint64_t k1_;
};

// The process key's hash as a stateless hasher, for the standard unordered
// containers whose keys come from outside.
struct ProcessKeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return KeyedHash::process()(text); }
};

}  // namespace vorn::text
