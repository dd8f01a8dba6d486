#pragma once
// Codecs of the scalar values of the configuration, with their expectation
// texts:
//
//   Bool          "a boolean"
//   String        "a string"       (table path: a date-time reads as its text)
//   FilePath      "path string"    (the same, for paths held as UTF-8 text)
//   U16, U32      "u16", "u32"
//   U64, Usize    "u64", "usize"   (unsigned 64-bit; the document path reads
//                                   literals up to 18446744073709551615)
//   NonzeroUsize  "a nonzero usize"
//   F64           "f64"            (an integer reads as the nearest float)
//
// A value of another kind fails with "invalid type: {found}, expected {}", an
// integer out of range with "invalid value: integer `{}`, expected {}". On
// the document path number literals are decoded first, so one beyond 128 bits
// fails with "integer number overflowed" and a float beyond the f64 range
// with "floating-point number overflowed"; a literal beyond 64 bits is found
// as "integer `{}` as i128" (or "as u128").
//
// The write-back writes unsigned 64-bit values above 9223372036854775807 as
// the failure "u64 value was too large", a path that is not UTF-8 text (one
// set by the host rather than read) as the failure "path contains invalid
// UTF-8 characters", and a NaN with its sign cleared.

#include <cstdint>
#include <string>

#include "vorn-core/src/config/engine/codec.hpp"
#include "vorn-core/src/config/engine/messages.hpp"

namespace vorn::core::config::engine {

struct Bool {
  using value_type = bool;
  static Read<void> read_into(const TextNode& node, bool& out);
  static Read<void> read_into(const ValueNode& node, bool& out);
  static Written write(bool value, toml::Value& out);
};

struct String {
  using value_type = std::string;
  static Read<void> read_into(const TextNode& node, std::string& out);
  static Read<void> read_into(const ValueNode& node, std::string& out);
  static Written write(const std::string& value, toml::Value& out);
};

struct FilePath {
  using value_type = std::string;
  static Read<void> read_into(const TextNode& node, std::string& out);
  static Read<void> read_into(const ValueNode& node, std::string& out);
  static Written write(const std::string& value, toml::Value& out);
};

// Shared by the unsigned codecs below.
struct UnsignedRule {
  std::uint64_t max;
  std::string_view expected;
  bool nonzero = false;
};
Read<void> read_unsigned(const TextNode& node, const UnsignedRule& rule, std::uint64_t& out);
Read<void> read_unsigned(const ValueNode& node, const UnsignedRule& rule, std::uint64_t& out);
Written write_unsigned(std::uint64_t value, toml::Value& out);

template <typename V, std::uint64_t Max, const std::string_view& Expected, bool Nonzero = false>
struct Unsigned {
  using value_type = V;
  static constexpr UnsignedRule rule{Max, Expected, Nonzero};

  template <typename Node>
  static Read<void> read_into(const Node& node, V& out) {
    std::uint64_t number = 0;
    auto read = read_unsigned(node, rule, number);
    if (read) out = static_cast<V>(number);
    return read;
  }
  static Written write(const V& value, toml::Value& out) { return write_unsigned(value, out); }
};

using U16 = Unsigned<std::uint16_t, 65535, messages::expect_u16>;
using U32 = Unsigned<std::uint32_t, 4294967295u, messages::expect_u32>;
using U64 = Unsigned<std::uint64_t, UINT64_MAX, messages::expect_u64>;
using Usize = Unsigned<std::uint64_t, UINT64_MAX, messages::expect_usize>;
using NonzeroUsize = Unsigned<std::uint64_t, UINT64_MAX, messages::expect_nonzero_usize, true>;

struct F64 {
  using value_type = double;
  static Read<void> read_into(const TextNode& node, double& out);
  static Read<void> read_into(const ValueNode& node, double& out);
  static Written write(double value, toml::Value& out);
};

template <>
struct CodecFor<bool> {
  using type = Bool;
};
template <>
struct CodecFor<std::string> {
  using type = String;
};
template <>
struct CodecFor<std::uint16_t> {
  using type = U16;
};
template <>
struct CodecFor<std::uint32_t> {
  using type = U32;
};
template <>
struct CodecFor<std::uint64_t> {
  using type = U64;
};
template <>
struct CodecFor<double> {
  using type = F64;
};

// "invalid type: {found}, expected {expected}" for the value of a node.
TomlReadError invalid_type(const TextNode& node, std::string_view expected);
TomlReadError invalid_type(const ValueNode& node, std::string_view expected);

// The same naming only the kind of the value ("string", "integer",
// "floating point", "boolean", "sequence", "map"), for a place whose values
// must never be quoted. On the document path a number literal that
// overflows still fails as such.
TomlReadError invalid_type_unquoted(const TextNode& node, std::string_view expected);
TomlReadError invalid_type_unquoted(const ValueNode& node, std::string_view expected);

}  // namespace vorn::core::config::engine
