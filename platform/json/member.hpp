#pragma once
// Reading one member of a value that may or may not be an object: the
// lookups that protocol readers make over documents whose shape they are
// still checking.

#include <string_view>

#include "platform/json/value.hpp"

namespace vorn::json {

// The member under `key`, or null when the value is not an object or lacks it.
inline const Value* object_member(const Value& value, std::string_view key) {
  return value.is_object() ? value.as_object().find(key) : nullptr;
}

// The member under `key` is the string `text`.
inline bool member_is(const Value& value, std::string_view key, std::string_view text) {
  const Value* found = object_member(value, key);
  return found && found->is_string() && found->as_string() == text;
}

}  // namespace vorn::json
