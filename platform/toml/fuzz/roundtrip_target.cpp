// Fuzz target: the editor renders every document it parses back to the same
// bytes, and the two parsers (editor and document path) agree on what parses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/toml/document.hpp"
#include "platform/toml/edit/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = vorn::toml::edit::Document::parse(text);
  if (document.has_value() != vorn::toml::parse_document(text).has_value()) std::abort();
  if (!document) return 0;
  if (document->render() != text) std::abort();
  return 0;
}
