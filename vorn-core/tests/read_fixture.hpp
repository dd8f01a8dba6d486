#pragma once
// Reading one value, or a whole configuration, on both paths, for the tables
// of cases of the configuration tests.
//
// A case's document holds one key whose value is read as T through the table
// access of each path:
//   document path: the parsed document's value (with spans and source);
//   table path:    the document read whole into a table first, as the loader
//                  does before layering.
// Failures come back rendered; `message_of` takes the message line.

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toml/document.hpp"
#include "platform/toml/text_readers.hpp"
#include "vorn-core/src/config/engine/engine.hpp"
#include "vorn-core/src/config/file_record.hpp"
#include "vorn-core/src/config/reader.hpp"

namespace vorn::core::config::testing {

// The rendered failure or the value.
template <typename T>
using Outcome = std::expected<T, std::string>;

inline toml::Document parse(std::string_view text) {
  auto document = toml::parse_document(text);
  EXPECT_TRUE(document.has_value()) << text << "\n" << (document ? "" : document.error().display());
  return document ? std::move(*document) : toml::Document();
}

// The message line of a rendered failure (its last line).
inline std::string message_of(const std::string& rendered) {
  std::string text = rendered;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // A table-path failure ends with its key path.
  if (const auto in = text.rfind("\nin `"); in != std::string::npos) text.erase(in);
  return text.substr(text.rfind('\n') + 1);
}

template <typename T, typename C = engine::codec_for_t<T>, typename Node>
Outcome<T> read_first_entry(const Node& root, const std::shared_ptr<const std::string>& source) {
  engine::TableAccess<Node> access(root);
  EXPECT_TRUE(access.next_key().has_value());
  auto value = access.template next_value<C>();
  if (value) return std::move(*value);
  if (source) value.error().set_source(source);
  return std::unexpected(value.error().display());
}

// Reads the value of the document's one key on the document path.
template <typename T, typename C = engine::codec_for_t<T>>
Outcome<T> read_on_text_path(std::string_view text) {
  toml::Document document = parse(text);
  return read_first_entry<T, C>(engine::TextNode(document.root()), document.source());
}

// Reads the value of the document's one key on the table path.
template <typename T, typename C = engine::codec_for_t<T>>
Outcome<T> read_on_table_path(std::string_view text) {
  toml::Document document = parse(text);
  auto table = toml::toml_value_from_toml_text(document.root());
  if (!table) return std::unexpected(table.error().display());
  return read_first_entry<T, C>(engine::ValueNode(*table), nullptr);
}

// "ok" or the message of a failure.
template <typename T>
std::string verdict(const Outcome<T>& outcome) {
  return outcome ? std::string("ok") : message_of(outcome.error());
}

// A whole configuration on each path.
inline Outcome<Config> config_on_text_path(std::string_view text) {
  auto config = read_file_record<Config>(text);
  if (!config) return std::unexpected(config.error().display());
  return std::move(*config);
}

// A configuration read from a table the test made, with no bound on what
// its values take (the library reads a table only with the size of its text).
inline std::expected<Config, toml::TomlReadError> config_from_value(const toml::Value& value) {
  return engine::read_value<Config>(value);
}

inline Outcome<Config> config_on_table_path(std::string_view text) {
  toml::Document document = parse(text);
  auto table = toml::toml_value_from_toml_text(document.root());
  if (!table) return std::unexpected(table.error().display());
  auto config = config_from_value(*table);
  if (!config) return std::unexpected(config.error().display());
  return std::move(*config);
}

// Checks that a written configuration reads back, on the table path, as the
// configuration it was written from.
inline void expect_reads_back(const toml::Table& written, const Config& config) {
  auto reread = config_from_value(toml::Value(written));
  ASSERT_TRUE(reread.has_value()) << reread.error().display();
  EXPECT_EQ(*reread, config);
}

// A document that both paths read, and read alike: the configuration read.
inline Config config_on_both_paths(std::string_view text) {
  auto document = config_on_text_path(text);
  auto table = config_on_table_path(text);
  EXPECT_TRUE(document.has_value()) << text << "\n" << (document ? "" : document.error());
  EXPECT_TRUE(table.has_value()) << text << "\n" << (table ? "" : table.error());
  if (!document || !table) return Config{};
  EXPECT_EQ(*document, *table) << text;
  return std::move(*document);
}

// A case of a whole configuration: its document, what the document path
// gives (the message of its failure, or "ok"), and what the table path gives
// ("=" when the same).
struct Case {
  const char* text;
  const char* text_path;
  const char* table_path = "=";
};

inline void check_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const std::string table_expected = std::string(c.table_path) == "=" ? c.text_path : c.table_path;
    EXPECT_EQ(verdict(config_on_text_path(c.text)), c.text_path) << "document path:\n" << c.text;
    EXPECT_EQ(verdict(config_on_table_path(c.text)), table_expected) << "table path:\n" << c.text;
  }
}

}  // namespace vorn::core::config::testing
