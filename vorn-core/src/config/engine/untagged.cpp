#include "vorn-core/src/config/engine/untagged.hpp"

#include "platform/toml/text_readers.hpp"

namespace vorn::core::config::engine {

Read<void> check_bufferable(const toml::DocValue& value) {
  using Kind = toml::DocValue::Kind;
  switch (value.kind()) {
    case Kind::integer: {
      // An integer beyond 64 bits is no failure of the copy: no form takes
      // one, so the choice as a whole fails with its own message.
      auto number = toml::decode_integer(value);
      if (!number) return std::unexpected(std::move(number.error()));
      return {};
    }
    case Kind::floating: {
      auto number = toml::decode_float(value);
      if (!number) return std::unexpected(std::move(number.error()));
      return {};
    }
    case Kind::array:
      for (const toml::DocValue& element : value.elements()) {
        auto checked = check_bufferable(element);
        if (!checked) {
          toml::mark_element_error(checked.error(), element);
          return checked;
        }
      }
      return {};
    case Kind::table:
      for (const toml::DocEntry& entry : value.entries()) {
        auto checked = check_bufferable(entry.value);
        if (!checked) {
          toml::mark_entry_error(checked.error(), entry);
          return checked;
        }
      }
      return {};
    case Kind::string:
    case Kind::boolean:
    case Kind::datetime: return {};
  }
  return {};
}

}  // namespace vorn::core::config::engine
