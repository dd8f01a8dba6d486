/*
 * Keeps a child's environment as ordered name and value pairs, copied from this process's environ
 * or set by hand, and renders them as "NAME=value" strings; an Error with no message shows the
 * system's text for its code.
 */
#include "platform/process/command.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/process/error.hpp"
#include "platform/text/os_error.hpp"

namespace vorn::process {

std::string Error::display() const { return message.empty() ? text::os_error_text(code) : message; }

Environment Environment::inherited() {
  Environment copy;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    // Entries without '=' are skipped; the split is at the first '=', so "A=b=c" gives A the value
    // "b=c".
    if (equals == std::string_view::npos) continue;
    copy.set(text.substr(0, equals), text.substr(equals + 1));
  }
  return copy;
}

void Environment::remove(std::string_view name) {
  std::erase_if(variables_, [&](const auto& variable) { return variable.first == name; });
}

void Environment::set(std::string_view name, std::string_view value) {
  // An existing name keeps its place and only changes value, so the order is that of first
  // setting.
  for (auto& [existing, old_value] : variables_) {
    if (existing == name) {
      old_value = value;
      return;
    }
  }
  variables_.emplace_back(name, value);
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(variables_.size());
  for (const auto& [name, value] : variables_) {
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).push_back('=');
    entry.append(value);
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vorn::process
