/*
 * Renders both forms of a parsed tree into one typed text, so the two can be compared as strings:
 * the document's values, and the generic tree read through ValueView. Both dump overloads recurse
 * through arrays and tables and share the prefix helpers below. A scalar therefore reads the same
 * whichever tree it came from.
 */
#include "platform/toml/tests/tree_dump.hpp"

#include <string_view>

#include "platform/text/quote.hpp"
#include "platform/toml/syntax.hpp"
#include "platform/toml/text_readers.hpp"

namespace vorn::toml::testing {
namespace {

// The digits arrive as text because the document side prints an Integer and the tree side prints
// an int64; both get the same "i:" prefix.
std::string integer_text(std::string_view digits) { return "i:" + std::string(digits); }

std::string float_text(double value) { return "f:" + plain_float_text(value); }

std::string datetime_text(const Datetime& value) {
  // An offset decides first, so any value with one is "odt:". Otherwise date and time together
  // give "ldt:", a date alone "ld:", and anything else "lt:". For example, 1979-05-27 has a date
  // and no time, so it reads "ld:".
  const char* kind = value.offset ? "odt:" : value.date && value.time ? "ldt:" : value.date ? "ld:" : "lt:";
  return kind + to_string(value);
}

std::string key_text(std::string_view key) {
  // Bare keys print as they are, and any other key is quoted, so a key holding a space or a dot
  // stays distinguishable from a dotted path.
  return is_bare_key(key) ? std::string(key) : text::debug_quoted(key);
}

}  // namespace

std::string dump(const DocValue& value) {
  switch (value.kind()) {
    case DocValue::Kind::string: return text::debug_quoted(value.text());
    case DocValue::Kind::boolean: return std::string(value.text());
    case DocValue::Kind::integer: {
      auto decoded = decode_integer(value);
      // A literal that does not decode prints a marker instead of failing the dump, so a document
      // holding an overflow still renders in full.
      return decoded ? integer_text(decoded->to_string()) : "i:overflow";
    }
    case DocValue::Kind::floating: {
      auto decoded = decode_float(value);
      return decoded ? float_text(*decoded) : "f:overflow";
    }
    case DocValue::Kind::datetime: {
      auto decoded = decode_datetime(value);
      return decoded ? datetime_text(*decoded) : "datetime:invalid";
    }
    case DocValue::Kind::array: {
      std::string out = "[";
      for (const DocValue& element : value.elements()) {
        // A size above one means something follows the opening bracket, so the separator goes
        // before every element but the first.
        if (out.size() > 1) out += ", ";
        out += dump(element);
      }
      return out + "]";
    }
    case DocValue::Kind::table: {
      std::string out = "{";
      for (std::size_t i = 0; i < value.entries().size(); ++i) {
        const DocEntry entry = value.entries()[i];
        if (i > 0) out += ", ";
        out += key_text(entry.key) + " = " + dump(entry.value);
      }
      return out + "}";
    }
  }
  // Reached only if the kind matches no case; it yields an empty text.
  return {};
}

std::string dump(ValueView value) {
  switch (value.kind()) {
    case Value::Kind::string: return text::debug_quoted(value.as_string());
    case Value::Kind::boolean: return value.as_boolean() ? "true" : "false";
    case Value::Kind::integer: return integer_text(std::to_string(value.as_integer()));
    case Value::Kind::floating: return float_text(value.as_float());
    case Value::Kind::datetime: return datetime_text(value.as_datetime());
    case Value::Kind::array: {
      std::string out = "[";
      for (const ValueView element : value.as_array()) {
        if (out.size() > 1) out += ", ";
        out += dump(element);
      }
      return out + "]";
    }
    case Value::Kind::table: {
      std::string out = "{";
      for (const auto& [key, member] : value.as_table()) {
        if (out.size() > 1) out += ", ";
        out += key_text(key) + " = " + dump(member);
      }
      return out + "}";
    }
  }
  return {};
}

std::vector<std::string> top_level_keys(ValueView table) {
  std::vector<std::string> keys;
  // Each key is copied into an owned string, so the list outlives the table it was read from.
  for (const auto& entry : table.as_table()) keys.emplace_back(entry.first);
  return keys;
}

}  // namespace vorn::toml::testing
