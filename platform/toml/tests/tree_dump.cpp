#include "platform/toml/tests/tree_dump.hpp"

#include "platform/text/quote.hpp"
#include "platform/toml/syntax.hpp"
#include "platform/toml/text_readers.hpp"

namespace vorn::toml::testing {

std::string dump(const DocValue& value) {
  switch (value.kind()) {
    case DocValue::Kind::string: return text::debug_quoted(value.text());
    case DocValue::Kind::boolean: return std::string(value.text());
    case DocValue::Kind::integer: {
      auto decoded = decode_integer(value);
      return decoded ? "i:" + decoded->to_string() : "i:overflow";
    }
    case DocValue::Kind::floating: {
      auto decoded = decode_float(value);
      return decoded ? "f:" + plain_float_text(*decoded) : "f:overflow";
    }
    case DocValue::Kind::datetime: {
      auto decoded = decode_datetime(value);
      if (!decoded) return "datetime:invalid";
      const char* kind = decoded->offset ? "odt:" : decoded->date && decoded->time ? "ldt:" : decoded->date ? "ld:" : "lt:";
      return kind + to_string(*decoded);
    }
    case DocValue::Kind::array: {
      std::string out = "[";
      for (const DocValue& element : value.elements()) {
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
        out += (is_bare_key(entry.key) ? std::string(entry.key) : text::debug_quoted(entry.key)) + " = " + dump(entry.value);
      }
      return out + "}";
    }
  }
  return {};
}

}  // namespace vorn::toml::testing
