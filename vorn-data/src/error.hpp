#pragma once
// DataError: the one error type of the tabular data store. Each variant has a
// fixed display text; the Python layer raises exactly that text.

#include <expected>
#include <string>
#include <string_view>

namespace vorn::data {

class DataError {
 public:
  enum class Kind { sqlite, csv, io, invalid_identifier, no_such_table, empty_csv, invalid_notebook };

  // An SQLite failure; `text` is what follows "sqlite error: ".
  static DataError sqlite(std::string text) { return {Kind::sqlite, std::move(text)}; }
  // A CSV reader failure; `text` is what follows "csv error: ".
  static DataError csv(std::string text) { return {Kind::csv, std::move(text)}; }
  // An operating-system failure, "{} (os error {})".
  static DataError io(std::string text) { return {Kind::io, std::move(text)}; }
  static DataError invalid_identifier(std::string_view table) { return {Kind::invalid_identifier, std::string(table)}; }
  static DataError no_such_table(std::string_view table) { return {Kind::no_such_table, std::string(table)}; }
  static DataError empty_csv() { return {Kind::empty_csv, {}}; }
  static DataError invalid_notebook(std::string text) { return {Kind::invalid_notebook, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The variant's payload (the text or the name it carries).
  const std::string& detail() const { return detail_; }
  // The display text.
  std::string display() const;

 private:
  DataError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using DataResult = std::expected<T, DataError>;

}  // namespace vorn::data
