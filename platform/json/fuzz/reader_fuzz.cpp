// Fuzz target for the JSON reader, in libFuzzer's form
// (LLVMFuzzerTestOneInput), so it links unchanged against -fsanitize=fuzzer;
// platform/fuzz/standalone_driver.cpp runs it without libFuzzer.
//
// Every input is read as a generic value, as an Occurrence and as a declared
// record that uses every codec. The checks: a failure names a position inside
// the text; a value that reads writes back to a text that reads to the same
// value and writes the same bytes again, in both float styles.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/occurrence.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/record.hpp"
#include "platform/json/writer.hpp"

namespace {

using namespace vorn::json;

[[noreturn]] void fail(std::string_view what, std::string_view text, const std::string& detail) {
  std::fprintf(stderr, "json fuzz: %.*s\ninput (%zu bytes): %.*s\n%s\n", static_cast<int>(what.size()), what.data(),
               text.size(), static_cast<int>(text.size()), text.data(), detail.c_str());
  std::abort();
}

void check_position(std::string_view text, const Error& error) {
  if (!error.has_position()) fail("failure without a position", text, error.display());
  std::size_t line_start = 0;
  for (std::size_t line = 1; line < error.line(); ++line) {
    const std::size_t feed = text.find('\n', line_start);
    if (feed == std::string_view::npos) fail("failure on a line past the text", text, error.display());
    line_start = feed + 1;
  }
  if (line_start + error.column() > text.size() ||
      text.substr(line_start, error.column()).find('\n') != std::string_view::npos) {
    fail("failure column outside its line", text, error.display());
  }
}

enum class Shape { a, b, c };
constexpr std::string_view shape_words[] = {"a", "b", "c"};
constexpr EnumSpec shape_enum{.name = "Shape", .words = shape_words};

struct Inner {
  std::uint32_t count = 0;
  std::optional<double> cost;
};
constexpr Field<Inner> inner_fields[] = {
    field<&Inner::count>("count"),
    field<&Inner::cost>("cost", {.required = false, .omit = Omit::when_absent}),
};
constexpr RecordSpec<Inner> inner_record{.name = "Inner", .fields = inner_fields, .unknown_fields = UnknownFields::skip};

struct Outer {
  std::string name;
  bool flag = false;
  std::vector<Inner> items;
  std::set<std::string> tags;
  std::optional<Shape> shape;
  Value extra;
};

}  // namespace

template <>
struct vorn::json::Codec<Inner> : RecordCodec<inner_record> {};
template <>
struct vorn::json::Codec<Shape> : WordCodec<Shape, shape_enum> {};

namespace {

constexpr Field<Outer> outer_fields[] = {
    field<&Outer::name>("name"),
    field<&Outer::flag>("flag", {.required = false}),
    field<&Outer::items>("items", {.required = false}),
    field<&Outer::tags>("tags", {.required = false}),
    field<&Outer::shape>("shape", {.required = false, .omit = Omit::when_absent}),
    field<&Outer::extra>("extra", {.required = false}),
};
constexpr RecordSpec<Outer> outer_record{.name = "Outer", .fields = outer_fields};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Read from a block of exactly its size, so that under the address
  // sanitizer a read past the end of the text is a read past the block.
  const auto copy = std::make_unique_for_overwrite<char[]>(size);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const std::string_view text(copy.get(), size);

  if (auto value = parse(text); !value) {
    check_position(text, value.error());
  } else {
    for (FloatStyle style : {FloatStyle::plus_exponent, FloatStyle::bare_exponent}) {
      const std::string written = json_value_to_text(*value, style);
      auto again = parse(written);
      if (!again) fail("written text does not read", written, again.error().display());
      if (!(*again == *value)) fail("written text reads to another value", written, "");
      if (json_value_to_text(*again, style) != written) fail("second write differs", written, "");
    }
  }

  if (auto occurrence = read_occurrence_json(text); !occurrence) {
    check_position(text, occurrence.error());
  } else {
    const std::string written = write_occurrence_json(*occurrence);
    auto again = read_occurrence_json(written);
    if (!again || !(*again == *occurrence)) fail("occurrence does not read back", written, "");
  }

  if (auto outer = read_record_text(text, outer_record); !outer) {
    check_position(text, outer.error());
  } else {
    const std::string written = record_to_text(*outer, outer_record);
    auto again = read_record_text(written, outer_record);
    if (!again) fail("record does not read back", written, again.error().display());
    if (record_to_text(*again, outer_record) != written) fail("record writes differently", written, "");
  }
  return 0;
}
