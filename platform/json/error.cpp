/*
 * Formats a JSON reading failure for display and builds the "found" texts for floats and strings
 * from the shared read-message wording.
 */
#include "platform/json/error.hpp"

#include <fmt/format.h>

#include "platform/json/writer.hpp"
#include "platform/text/quote.hpp"

namespace vorn::json {

std::string Error::display() const {
  if (!has_position()) return message_;
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

namespace message {

std::string found_float(double value) {
  std::string text;
  // Written as the JSON writer writes floats, so messages match the text form.
  append_float(text, value, FloatStyle::plus_exponent);
  return text::read_message::found_float(text);
}

std::string found_string(std::string_view text) { return text::read_message::found_string(text::debug_quoted(text)); }

}  // namespace message
}  // namespace vorn::json
