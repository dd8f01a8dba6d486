// Fuzz target for the CSV reader, in libFuzzer's form (LLVMFuzzerTestOneInput);
// platform/fuzz/standalone_driver.cpp runs it without libFuzzer.
//
// Every input is read whole and again in reads of a few bytes, which must
// give the same records or the same failure. Records read are checked: the header's
// width holds for every record, every field is UTF-8, and the records written
// back in the dialect (every field quoted) read back as the same records.
// Column inference runs over them.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/text/utf8.hpp"
#include "vorn-data/src/csv_reader.hpp"
#include "vorn-data/src/ingest.hpp"

namespace {

using namespace vorn::data;
using Records = std::vector<std::vector<std::string>>;
using Outcome = std::variant<Records, std::string>;

[[noreturn]] void fail(std::string_view what, std::string_view input) {
  std::fprintf(stderr, "csv fuzz: %.*s\ninput (%zu bytes): %.*s\n", static_cast<int>(what.size()), what.data(),
               input.size(), static_cast<int>(input.size()), input.data());
  std::abort();
}

// Hands out the input in reads of at most `step` bytes.
class SteppedSource final : public CsvSource {
 public:
  SteppedSource(std::string_view text, std::size_t step) : text_(text), step_(step) {}
  DataResult<std::size_t> read(char* into, std::size_t room) override {
    const std::size_t taken = std::min({room, step_, text_.size()});
    text_.copy(into, taken);
    text_.remove_prefix(taken);
    return taken;
  }

 private:
  std::string_view text_;
  std::size_t step_;
};

Outcome read_all(std::string_view input, std::size_t step, std::size_t* width = nullptr) {
  SteppedSource source(input, step);
  CsvRecordReader reader(source);
  Records records;
  while (true) {
    auto more = reader.next();
    if (!more) {
      if (more.error().display().empty()) fail("a failure without text", input);
      return more.error().display();
    }
    if (!*more) break;
    records.emplace_back(reader.fields().begin(), reader.fields().end());
  }
  if (width) *width = reader.width();
  return records;
}

// The records in the dialect, every field quoted.
std::string write_back(const Records& records) {
  std::string text;
  for (const auto& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) text += ',';
      text += '"';
      for (const char c : record[i]) {
        if (c == '"') text += '"';
        text += c;
      }
      text += '"';
    }
    text += '\n';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t width = 0;
  const Outcome whole = read_all(input, input.size() + 1, &width);
  // Reads of a size that varies between inputs end records at every place.
  // The reader starts a record over when a read ends inside it, so long
  // inputs are read in larger steps to keep each run short.
  const std::size_t step = size <= 256 ? 1 + size % 5 : 61 + size % 67;
  if (read_all(input, step) != whole) fail("reading a few bytes at a time differs", input);
  const auto* records = std::get_if<Records>(&whole);
  if (!records) return 0;

  for (const auto& record : *records) {
    if (record.size() != width) fail("a record of another width than the header", input);
    for (const std::string& field : record) {
      if (!vorn::text::is_valid_utf8(field)) fail("a field that is not UTF-8", input);
    }
  }
  const std::string written = write_back(*records);
  if (read_all(written, written.size() + 1) != whole) fail("the records written back read differently", written);

  if (!records->empty()) {
    const auto views = [](const std::vector<std::string>& record) {
      return std::vector<std::string_view>(record.begin(), record.end());
    };
    ColumnInference inference(views(records->front()));
    for (std::size_t r = 1; r < records->size(); ++r) inference.add_row(views((*records)[r]));
    if (inference.columns().size() != width) fail("inferred columns of another width", input);
  }
  return 0;
}
