// Fuzz target: any input either parses or fails with a positioned error, and
// everything the document path does with a parsed document (the generic tree,
// skipping, found-value texts, error displays) completes without fault.
// Built with libFuzzer where the compiler offers it, else with platform/fuzz/standalone_driver.cpp.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/toml/document.hpp"
#include "platform/toml/text_readers.hpp"

namespace {

using namespace vorn::toml;

void check(bool condition) {
  if (!condition) std::abort();
}

void walk(const DocValue& value, const Document& document) {
  auto found = describe_found(value);
  if (!found) {
    TomlReadError error = found.error();
    error.set_source(document.source());
    check(error.display().starts_with("TOML parse error at line "));
  }
  if (value.kind() == DocValue::Kind::datetime) check(decode_datetime(value).has_value());
  for (const DocValue& element : value.elements()) walk(element, document);
  for (std::size_t i = 0; i < value.entries().size(); ++i) {
    const DocEntry entry = value.entries()[i];
    if (i > 0) check(value.entries()[i - 1].key < entry.key);
    const auto found = value.find(entry.key);
    check(found && found->value == entry.value);
    walk(entry.value, document);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = parse_document(text);
  if (!document) {
    const TomlReadError& error = document.error();
    check(error.span().has_value() && error.source() != nullptr);
    check(error.display().starts_with("TOML parse error at line "));
    return 0;
  }
  walk(document->root(), *document);
  auto skipped = skip_toml_text_value(document->root());
  auto tree = toml_value_from_toml_text(document->root());
  for (TomlReadError* error : {skipped ? nullptr : &skipped.error(), tree ? nullptr : &tree.error()}) {
    if (error == nullptr) continue;
    error->set_source(document->source());
    (void)error->display();
  }
  return 0;
}
