#pragma once
// A record whose reader this build does not have yet. It stands in the
// configuration under its final name, so that the sections around it can be
// read, and any value given for it fails loudly ("reading struct {Name} is
// not supported yet", with the position or key path of the value) instead of
// being dropped. It can never hold data, so writing one is a failure too.
//
//   using TuiConfig = engine::Unsupported<"TuiConfig">;

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "vorn-core/src/config/engine/codec.hpp"

namespace vorn::core::config::engine {

template <std::size_t N>
struct RecordName {
  constexpr RecordName(const char (&name)[N]) { std::copy_n(name, N, chars); }
  constexpr std::string_view view() const { return std::string_view(chars, N - 1); }
  char chars[N];
};

template <RecordName Name>
struct Unsupported {
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};

// "reading struct {name} is not supported yet", "writing struct {name} is
// not supported yet".
Read<void> refuse_unsupported_read(std::string_view name);
Written refuse_unsupported_write(std::string_view name);

template <RecordName Name>
struct UnsupportedCodec {
  using value_type = Unsupported<Name>;

  template <typename Node>
  static Read<void> read_into(const Node&, value_type&) {
    return refuse_unsupported_read(Name.view());
  }
  static Written write(const value_type&, toml::Value&) { return refuse_unsupported_write(Name.view()); }
};

template <RecordName Name>
struct CodecFor<Unsupported<Name>> {
  using type = UnsupportedCodec<Name>;
};

}  // namespace vorn::core::config::engine
