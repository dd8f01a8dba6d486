#pragma once
// Files that hold one record at their top level (a backend drop-in, a probe
// record written by other tooling): the whole text is parsed and its root
// table read on the document path. A syntax error is the parser's; a reading
// failure keeps the source text, so that it renders against its line.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/toml/document.hpp"
#include "platform/toml/read_error.hpp"
#include "vorn-core/src/config/engine/budget.hpp"
#include "vorn-core/src/config/engine/codec.hpp"

namespace vorn::core::config {

// The record at the root of a parsed file; a failure keeps the source text.
// What the record holds is bounded by the size of the text, and with the
// other reads of a share in place by theirs (see engine/budget.hpp).
template <typename T>
std::expected<T, toml::TomlReadError> read_file_record(const toml::Document& document) {
  engine::ReadBudget budget(document.source()->size(), document.memory_bytes(), document.source());
  auto record = engine::read_text<T>(document.root());
  if (record) budget.keep();
  else record.error().set_source(document.source());
  return record;
}

template <typename T>
std::expected<T, toml::TomlReadError> read_file_record(std::string_view text) {
  auto document = toml::parse_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return read_file_record<T>(*document);
}

// The same for a text the caller gives up, which the document keeps rather
// than a copy of it.
template <typename T>
std::expected<T, toml::TomlReadError> read_file_record_keeping(std::string&& text) {
  auto document = toml::parse_document_keeping(std::move(text));
  if (!document) return std::unexpected(std::move(document.error()));
  return read_file_record<T>(*document);
}

}  // namespace vorn::core::config
