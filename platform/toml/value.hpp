#pragma once
// The generic TOML value tree of the table path: what a configuration file
// becomes when it is read whole into a table, what layering merges and what
// the write-back builds. Integers are signed 64-bit; tables keep their entries
// in ascending byte order of their keys.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/toml/datetime.hpp"

namespace vorn::toml {

class Value;
using Array = std::vector<Value>;
// Ordered by key bytes, the shorter key first on a common prefix.
using Table = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Kind { string, integer, floating, boolean, datetime, array, table };

  Value() : data_(Table()) {}
  Value(std::string text) : data_(std::move(text)) {}
  Value(const char* text) : data_(std::string(text)) {}
  Value(std::int64_t number) : data_(number) {}
  Value(int number) : data_(std::int64_t{number}) {}
  Value(double number) : data_(number) {}
  Value(bool flag) : data_(flag) {}
  Value(Datetime datetime) : data_(datetime) {}
  Value(Array array) : data_(std::move(array)) {}
  Value(Table table) : data_(std::move(table)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_string() const { return kind() == Kind::string; }
  bool is_integer() const { return kind() == Kind::integer; }
  bool is_float() const { return kind() == Kind::floating; }
  bool is_boolean() const { return kind() == Kind::boolean; }
  bool is_datetime() const { return kind() == Kind::datetime; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_table() const { return kind() == Kind::table; }

  // Access to the held kind; asking for another kind is a programming error
  // (std::bad_variant_access).
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  std::int64_t as_integer() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  bool as_boolean() const { return std::get<bool>(data_); }
  const Datetime& as_datetime() const { return std::get<Datetime>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Table& as_table() const { return std::get<Table>(data_); }
  Table& as_table() { return std::get<Table>(data_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  // In the order of Kind.
  std::variant<std::string, std::int64_t, double, bool, Datetime, Array, Table> data_;
};

// The found-value text of the table path: a date-time reads as the string of
// its TOML text there.
std::string describe_value(const Value& value);

}  // namespace vorn::toml
