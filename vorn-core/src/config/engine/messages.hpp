#pragma once
// The fixed texts of the configuration readers and the write-back, kept in
// one place. The seven message forms themselves ("invalid type: {}, expected
// {}" and the rest) are the TOML layer's (platform/toml/messages.hpp).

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
inline constexpr std::string_view expect_any_value = "any value";
// What a record array with elements left over was expected to be.
inline constexpr std::string_view expect_fewer_elements = "fewer elements in array";

// Enumeration words.
inline constexpr std::string_view word_of_wrong_kind = "wanted string or table";
inline constexpr std::string_view word_table_empty = "wanted exactly 1 element, found 0 elements";
inline constexpr std::string_view word_table_crowded = "wanted exactly 1 element, more than 1 element";
inline constexpr std::string_view word_value_not_empty_table = "expected empty table";
inline constexpr std::string_view word_value_not_empty_array = "expected empty array";
inline constexpr std::string_view word_value_of_kind = "expected table, found {}";
inline constexpr std::string_view expect_string_only = "string only";
// A word that carries a value, given bare.
inline constexpr std::string_view expect_newtype_variant = "newtype variant";

inline constexpr std::string_view untagged_no_match = "data did not match any variant of untagged enum {}";

// A record whose reader this build does not have yet: it refuses to be read
// rather than being dropped without a word.
inline constexpr std::string_view unsupported_record = "reading struct {} is not supported yet";

// Write-back.
inline constexpr std::string_view u64_too_large = "u64 value was too large";
inline constexpr std::string_view unsupported_write = "writing struct {} is not supported yet";

}  // namespace vorn::core::config::engine::messages
