#pragma once
// The fixed texts of the configuration readers and the write-back, kept in
// one place; those that hold a name are built in messages.cpp. The message
// forms themselves ("invalid type: {}, expected {}" and the rest) are every
// typed reader's (platform/text/read_messages.hpp), given as TOML reading
// errors by platform/toml/read_error.hpp.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::core::config::engine::messages {

// Expectations of the readers (the second placeholder of "invalid type" and
// "invalid value"). A record's is "struct " and its type name.
inline constexpr std::string_view expect_sequence = "a sequence";
inline constexpr std::string_view expect_map = "a map";
inline constexpr std::string_view expect_string = "a string";
inline constexpr std::string_view expect_path = "path string";
inline constexpr std::string_view expect_boolean = "a boolean";
inline constexpr std::string_view expect_u16 = "u16";
inline constexpr std::string_view expect_u32 = "u32";
inline constexpr std::string_view expect_u64 = "u64";
inline constexpr std::string_view expect_usize = "usize";
inline constexpr std::string_view expect_nonzero_usize = "a nonzero usize";
inline constexpr std::string_view expect_f64 = "f64";
// What a record array with elements left over was expected to be.
inline constexpr std::string_view expect_fewer_elements = "fewer elements in array";

// Enumeration words.
inline constexpr std::string_view word_of_wrong_kind = "wanted string or table";
inline constexpr std::string_view word_table_empty = "wanted exactly 1 element, found 0 elements";
inline constexpr std::string_view word_table_crowded = "wanted exactly 1 element, more than 1 element";
inline constexpr std::string_view word_value_not_empty_table = "expected empty table";
inline constexpr std::string_view word_value_not_empty_array = "expected empty array";
// "expected table, found {kind}"
std::string word_value_of_kind(std::string_view kind);
inline constexpr std::string_view expect_string_only = "string only";
// A word that carries a value, given bare.
inline constexpr std::string_view expect_newtype_variant = "newtype variant";

// "data did not match any variant of untagged enum {name}"
std::string untagged_no_match(std::string_view name);

// A read past its allowance (see budget.hpp): "configuration values take
// more than {allowance} bytes in memory".
std::string values_too_large(std::size_t allowance);

// Write-back.
inline constexpr std::string_view u64_too_large = "u64 value was too large";
inline constexpr std::string_view path_not_utf8 = "path contains invalid UTF-8 characters";

}  // namespace vorn::core::config::engine::messages
