// Fuzz target for the Ollama reply reader, in libFuzzer's form;
// platform/fuzz/standalone_driver.cpp runs it without libFuzzer.
//
// The checks: the body fed in small pieces gives exactly what the whole body
// gives; a reply's terminal frame holds its content as a string and writes to
// JSON that reads back.

#include <cstdint>
#include <string>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "vorn-inference/fuzz/reply_fuzz_common.hpp"
#include "vorn-inference/src/ollama_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  using namespace vorn::inference;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto whole = parse_ollama_ndjson(body);

  OllamaStreamReader reader;
  if (!fuzz::agrees_with_whole("ollama", body, reader, whole)) return 0;
  const json::Value folded = reader.folded();
  const std::string written = json::json_value_to_text(folded);
  if (written != json::json_value_to_text(*whole)) fuzz::fail("ollama", "pieces give another frame", body, written);
  const json::Value* message = folded.as_object().find("message");
  const json::Value* content = message != nullptr && message->is_object() ? message->as_object().find("content") : nullptr;
  if (content == nullptr || !content->is_string()) fuzz::fail("ollama", "terminal frame has no content text", body, written);
  auto reread = json::parse(written);
  if (!reread || !(*reread == folded)) fuzz::fail("ollama", "frame does not read back", body, written);
  return 0;
}
