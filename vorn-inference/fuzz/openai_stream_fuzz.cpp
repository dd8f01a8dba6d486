// Fuzz target for the OpenAI-compatible reply reader (the event-stream reader
// and the assembler), in libFuzzer's form; platform/fuzz/standalone_driver.cpp
// runs it without libFuzzer.
//
// The checks: the body fed in small pieces gives exactly what the whole body
// gives; a completion writes to JSON that reads back; the exchange's reply
// taken from the assembler equals the one read from its completion value.

#include <cstdint>
#include <string>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "vorn-inference/fuzz/reply_fuzz_common.hpp"
#include "vorn-inference/src/openai_assemble.hpp"

using namespace vorn;
using namespace vorn::inference;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto whole = assemble_openai_response(body);

  OpenAiAssembler assembler;
  if (!fuzz::agrees_with_whole("openai", body, assembler, whole)) return 0;
  OpenAiAssembler again;  // a completion and a reply are each taken once
  fuzz::agrees_with_whole("openai", body, again, whole);
  const ChatReply taken = again.reply("conf");

  const json::Value completion = assembler.completion();
  const std::string written = json::json_value_to_text(completion);
  if (written != json::json_value_to_text(*whole)) fuzz::fail("openai", "pieces give another completion", body, written);
  auto reread = json::parse(written);
  if (!reread || !(*reread == completion)) fuzz::fail("openai", "completion does not read back", body, written);
  const ChatReply read = vllm_reply(completion, "conf");
  const bool same_usage = taken.usage.has_value() == read.usage.has_value() &&
                          (!taken.usage || (taken.usage->prompt_tokens == read.usage->prompt_tokens &&
                                            taken.usage->completion_tokens == read.usage->completion_tokens));
  if (taken.content != read.content || taken.model_id != read.model_id || !same_usage) {
    fuzz::fail("openai", "the exchange's reply differs from the completion's", body, written);
  }
  return 0;
}
