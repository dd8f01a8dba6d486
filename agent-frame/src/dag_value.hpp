#pragma once
// The generic DAG-CBOR value: what the strict reader produces and the generic
// writer consumes.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "agent-frame/src/cid.hpp"

namespace vorn::frame {

// An integer from -2^64 to 2^64-1, held as CBOR holds it: a sign and the head
// argument (the value itself, or -1 minus the value when negative).
struct DagInt {
  bool negative = false;
  std::uint64_t argument = 0;

  static DagInt from(std::int64_t value) {
    return value < 0 ? DagInt{true, static_cast<std::uint64_t>(-(value + 1))} : DagInt{false, static_cast<std::uint64_t>(value)};
  }
  static DagInt from_unsigned(std::uint64_t value) { return {false, value}; }
  // The value as a signed 64-bit integer, when it fits.
  std::optional<std::int64_t> to_signed() const;

  friend bool operator==(const DagInt&, const DagInt&) = default;
};

struct DagValue;
using DagBytes = std::vector<std::uint8_t>;
using DagList = std::vector<DagValue>;
struct DagEntry;
// Entries of a map. Keys are distinct; the writer puts them in DAG-CBOR key
// order whatever their order here, and the reader keeps the order it read.
using DagMap = std::vector<DagEntry>;

struct DagValue {
  // Text is valid UTF-8.
  using Variant = std::variant<std::nullptr_t, bool, DagInt, double, std::string, DagBytes, DagList, DagMap, Cid>;
  Variant value;

  // Defined below DagEntry: constructing the variant needs every alternative complete.
  DagValue();
  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  DagValue(T&& v);  // NOLINT: implicit by design, like the variant

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  template <class T>
  T* get_if() { return std::get_if<T>(&value); }

  friend bool operator==(const DagValue&, const DagValue&);
};

struct DagEntry {
  std::string key;
  DagValue value;
  friend bool operator==(const DagEntry&, const DagEntry&) = default;
};

inline DagValue::DagValue() : value(nullptr) {}

template <class T>
  requires std::is_constructible_v<DagValue::Variant, T&&>
DagValue::DagValue(T&& v) : value(std::forward<T>(v)) {}

}  // namespace vorn::frame
