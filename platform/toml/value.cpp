#include "platform/toml/value.hpp"

#include "platform/toml/describe.hpp"
#include "platform/toml/messages.hpp"

namespace vorn::toml {

std::string describe_value(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::string: return describe_string(value.as_string());
    case Value::Kind::integer: return describe_integer(value.as_integer());
    case Value::Kind::floating: return describe_float(value.as_float());
    case Value::Kind::boolean: return describe_boolean(value.as_boolean());
    case Value::Kind::datetime: return describe_string(to_string(value.as_datetime()));
    case Value::Kind::array: return std::string(messages::found_sequence);
    case Value::Kind::table: return std::string(messages::found_map);
  }
  return {};
}

}  // namespace vorn::toml
