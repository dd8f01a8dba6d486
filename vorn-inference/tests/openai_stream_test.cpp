// The event-stream reader and the assembler of OpenAI-compatible replies:
// whole bodies in, one completion value or one failure out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/writer.hpp"
#include "vorn-core/src/stream_errors.hpp"
#include "vorn-inference/src/openai_assemble.hpp"
#include "vorn-inference/src/openai_stream.hpp"

namespace vorn::inference {
namespace {

// Builds one event-stream "data:" field line, ended by a single LF.
std::string data_line(std::string_view payload) { return "data: " + std::string(payload) + "\n"; }

// A chunk with one choice whose delta is `delta`; `extra` members go before "choices".
std::string chunk(std::string_view delta, std::string_view finish = "null", std::string_view extra = "") {
  // Both extra and finish are spliced in as raw JSON text. So extra must end with a comma, and a
  // string finish reason must carry its own quotes; "null" means not finished.
  return data_line(std::string("{") + std::string(extra) + R"("choices":[{"index":0,"delta":)" + std::string(delta) +
              R"(,"finish_reason":)" + std::string(finish) + "}]}");
}

const std::string kDone = "data: [DONE]\n";

// Success and failure both become one string, the error prefixed "error: ", so a single EXPECT_EQ
// checks either path. The expected JSON lists object keys in sorted order.
std::string shown(const std::expected<json::Value, core::ErrorChain>& result) {
  return result ? json::json_value_to_text(*result) : "error: " + result.error().display();
}

// Case one: "Hel" and "lo" join into content. "reasoning_content" and "reasoning" both append to
// reasoning_content, giving "rs". id and model come from the first chunk, and usage from a chunk
// with an empty choices array. Case two: comment lines starting with ":", id and retry fields, CR
// LF endings, "data:" without a space, and a padded "[DONE]" with no final LF are all accepted.
// Case three: calls are ordered by index, not arrival. A split object argument is parsed and
// rewritten compactly with sorted keys, while "42" comes out unchanged. The name " f " becomes "f"
// but "  " stays. A call without arguments gets "{}", and an id appears only when one was sent.
TEST(OpenAiAssembler, Completions) {
  const struct {
    std::string body, result;
  } cases[] = {
      {chunk(R"({"role":"assistant","content":"Hel"})", "null", R"("id":"r1","model":"m",)") +
           chunk(R"({"content":"lo","reasoning_content":"r","reasoning":"s"})") + chunk("{}", R"("stop")") +
           data_line(R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2}})") + kDone,
       R"({"choices":[{"finish_reason":"stop","index":0,"message":{"content":"Hello","reasoning_content":"rs",)"
       R"("role":"assistant"}}],"id":"r1","model":"m","usage":{"completion_tokens":2,"prompt_tokens":3}})"},
      // Field spellings: no space, several spaces, CR LF, comments and other fields, a last line without a feed.
      {": keep-alive\r\nid: 7\r\nretry: 10\r\ndata:" + chunk(R"({"content":"x"})", R"("length")").substr(5) +
           "data:  [DONE]  ",
       R"({"choices":[{"finish_reason":"length","index":0,"message":{"content":"x","role":"assistant"}}]})"},
      // Tool calls: fragments joined by index, arguments written again, or passed through as they came.
      {chunk(R"({"tool_calls":[{"index":1,"id":"b","type":"function","function":{"name":"g","arguments":"42"}}]})") +
           chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":" f ","arguments":" { \"b\":1,"}}]})") +
           chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":" \"a\":2 } "}}]})") +
           chunk(R"({"tool_calls":[{"index":2,"function":{"name":"  ","arguments":"{}"}}]})") +
           chunk(R"({"tool_calls":[{"index":3,"function":{"name":"h"}}]})", R"("tool_calls")") + kDone,
       R"({"choices":[{"finish_reason":"tool_calls","index":0,"message":{"content":"","role":"assistant","tool_calls":[)"
       R"({"function":{"arguments":"{\"a\":2,\"b\":1}","name":"f"},"id":"a","type":"function"},)"
       R"({"function":{"arguments":"42","name":"g"},"id":"b","type":"function"},)"
       R"({"function":{"arguments":"{}","name":"  "},"type":"function"},)"
       R"({"function":{"arguments":"{}","name":"h"},"type":"function"}]}}]})"},
      // Plain JSON passes unchanged, whatever its shape.
      {R"(  {"choices":[],"model":""})", R"({"choices":[],"model":""})"},
      {"[1,2]", "[1,2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(assemble_openai_response(c.body)), c.result) << c.body;
}

// A body that never sends [DONE] reports the missing terminator, even when it is HTML or ends in a
// half frame or a cut UTF-8 sequence. The same cut sequence after [DONE] reports invalid UTF-8
// instead. A malformed frame is reported ahead of later good frames and ahead of invalid bytes,
// and a lowercase "[done]" counts as malformed. A body that is not an event stream is read as
// plain JSON, and a 0xFF inside a string gets the parser's own message. Identity-change messages
// give only the frame number and the byte lengths of the values. An index of 0.0 is rejected, so
// the index must be the integer zero.
TEST(OpenAiAssembler, Failures) {
  const std::string ok = chunk(R"({"content":"x"})", R"("stop")");
  const struct {
    std::string body, error;
  } cases[] = {
      {"", "OpenAI stream ended before [DONE]"},
      {"<html>busy</html>", "OpenAI stream ended before [DONE]"},
      {ok, "OpenAI stream ended before [DONE]"},
      {ok + "data: {\"choi", "OpenAI stream ended before [DONE]"},
      {"data: {x\n" + ok, "OpenAI stream has a malformed data frame"},
      {"data: [done]\n" + ok + kDone, "OpenAI stream has a malformed data frame"},
      {ok + kDone + kDone, "OpenAI stream sent data after [DONE]"},
      {ok + kDone + ok, "OpenAI stream sent data after [DONE]"},
      {ok + kDone + "\xE2\x82", "OpenAI stream has invalid UTF-8"},
      {ok + "\xE2\x82", "OpenAI stream ended before [DONE]"},
      {ok + "\xFF" + kDone, "OpenAI stream has invalid UTF-8"},
      {"data: {x\n\xFF", "OpenAI stream has a malformed data frame"},
      {"{\"a\":1}\xFF", "OpenAI response has invalid UTF-8"},
      {"{\"a\":\"\xFF\"}", "EOF while parsing a string at line 1 column 6"},
      {data_line(R"({"choices":[]})") + kDone, "OpenAI stream contained no choice"},
      {chunk(R"({"content":"x"})") + kDone, "OpenAI stream has no finish reason"},
      {chunk(R"({"role":"user"})") + kDone, "streamed choice has a non-assistant role"},
      {data_line(R"({"usage":{}})") + kDone, "stream chunk has no choices array"},
      {data_line(R"({"choices":[{"delta":{}},{"delta":{}}]})") + kDone, "multiple streamed choices are unsupported"},
      {data_line(R"({"choices":[{"index":0.0,"delta":{}}]})") + kDone, "streamed choice index is not zero"},
      {data_line(R"({"choices":[{"index":0}]})") + kDone, "streamed choice has no delta object"},
      {data_line(R"({"usage":5,"choices":[]})") + kDone, "invalid stream usage object"},
      {chunk(R"({"content":5})") + kDone, "streamed text delta has an invalid shape"},
      {ok + chunk(R"({"content":""})") + kDone, "stream changed a choice after its finish reason"},
      {ok + chunk("{}", R"("length")") + kDone, "stream changed finish reason"},
      {chunk("{}", "\"\"") + kDone, "stream has invalid finish reason"},
      {chunk("{}", "null", R"("id":"",)") + kDone, "stream has invalid response ID"},
      {chunk("{}", "null", R"("id":"a1",)") + chunk("{}", R"("stop")", R"("id":"a22",)") + kDone,
       "stream changed response ID at data frame 2 (2-byte value became 3-byte value)"},
      {chunk("{}", "null", R"("model":"m",)") + chunk("{}", R"("stop")", R"("model":"n",)") + kDone,
       "stream changed response model at data frame 2 (1-byte value became 1-byte value)"},
      {chunk(R"({"tool_calls":{}})") + kDone, "streamed tool calls are not an array"},
      {chunk(R"({"tool_calls":[{"index":-1}]})") + kDone, "streamed tool call has no integer index"},
      {chunk(R"({"tool_calls":[{"index":0,"id":"a"}]})") + chunk(R"({"tool_calls":[{"index":0,"id":""}]})") + kDone,
       "stream changed tool-call ID"},
      {chunk(R"({"tool_calls":[{"index":0,"id":"a"}]})") + chunk(R"({"tool_calls":[{"index":0,"id":"b"}]})") + kDone,
       "stream changed tool-call ID"},
      {chunk(R"({"tool_calls":[{"index":0,"id":1}]})") + kDone, "stream has invalid tool-call ID"},
      {chunk(R"({"tool_calls":[{"index":0,"type":"tool"}]})") + kDone, "streamed tool call is not a function"},
      {chunk(R"({"tool_calls":[{"index":0,"function":[]}]})") + kDone, "streamed tool function is not an object"},
      {chunk(R"({"tool_calls":[{"index":0,"function":{"name":1}}]})") + kDone, "streamed function fragment is not a string"},
      {chunk(R"({"tool_calls":[{"index":0,"function":{"name":"f"}},{"index":2,"function":{"name":"g"}}]})",
             R"("tool_calls")") + kDone,
       "streamed tool call indices have a gap"},
      {chunk(R"({"tool_calls":[{"index":0,"function":{"name":"f"}}]})", R"("stop")") + kDone,
       "streamed tool batch did not finish with tool_calls"},
      {chunk("{}", R"("tool_calls")") + kDone, "stream finished tool_calls without any calls"},
      // An error report wins over every other failure, [DONE] or not.
      {"data: {x\n" + data_line(R"({"error":{"code":"503","message":"x"}})"),
       R"(OpenAI stream returned 503: {"code":"503","message":"x"})"},
      {ok + data_line(R"({"error":{"code":42,"message":"x"}})") + kDone, R"(OpenAI stream error: {"code":42,"message":"x"})"},
      {"event: error\n" + data_line(R"({"detail":"overloaded","code":"+429"})") + "\n" + ok + kDone,
       R"(OpenAI stream returned 429: {"code":"+429","detail":"overloaded"})"},
      {R"({"object":"error","message":"bad","code":400})", R"(OpenAI stream returned 400: {"code":400,"message":"bad","object":"error"})"},
      {R"({"type":"error","code":"18446744073709551616"})", R"(OpenAI stream error: {"code":"18446744073709551616","type":"error"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(assemble_openai_response(c.body)), "error: " + c.error) << c.body;
}

// Failures carry their types, not only their text. The first body has no [DONE], yet its typed
// identity change is still what find_identity_change locates. Classification depends on that type:
// a plain message with the same text is treated as fatal.
TEST(OpenAiAssembler, FailuresKeepTheirTypes) {
  const auto changed = assemble_openai_response(chunk("{}", "null", R"("id":"a1",)") + chunk("{}", "null", R"("id":"a22",)"));
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(core::find_identity_change(changed.error()), "response ID");
  const auto reported = assemble_openai_response(data_line(R"({"error":"x"})"));
  ASSERT_FALSE(reported.has_value());
  EXPECT_TRUE(core::has_provider_error(reported.error()));
  const auto cut = assemble_openai_response("");
  ASSERT_FALSE(cut.has_value());
  // An empty body fails with a StreamCut somewhere in its chain.
  EXPECT_NE(cut.error().find<core::StreamCut>(), nullptr);
}

// Fed in two pieces cut at every byte, or one byte at a time, the reader
// ends where it ends when fed at once.
TEST(OpenAiSseReader, PiecesCutAnywhereReadAsTheWhole) {
  const std::string stream = "event: x\r\n" + chunk(R"({"content":"h\u00e9"})", "null", R"("id":"a",)") +
                             "\r\n" + chunk(R"({"reasoning":"r","tool_calls":[{"index":0,"function":{"name":"f"}}]})") +
                             chunk("{}", R"("tool_calls")") + "data: [DONE]\r\n";
  // Joins content, reasoning, the done flag, response ID, finish reason, frame count, tool-call
  // count and the first error, with "-" for each absent value.
  const auto summary = [](OpenAiSseReader& reader) {
    StreamState& s = reader.stream();
    return reader.content() + "|" + reader.reasoning() + "|" + std::to_string(reader.done()) + "|" +
           s.response_id.value_or("-") + "|" + s.finish_reason.value_or("-") + "|" + std::to_string(s.frames) + "|" +
           std::to_string(s.tool_calls.size()) + "|" + (s.first_error ? s.first_error->display() : "-");
  };
  OpenAiSseReader whole;
  whole.feed(stream);
  const std::string expected = summary(whole);
  // The count is 3 frames for the three chunks, so [DONE] is not counted. The escape ends up as
  // two UTF-8 bytes in content.
  EXPECT_EQ(expected, "h\xC3\xA9|r|1|a|tool_calls|3|1|-");
  // Cuts run from 0 through stream.size() inclusive, so an empty first or last piece is fed too.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    OpenAiSseReader pieces;
    pieces.feed(stream.substr(0, cut));
    pieces.feed(stream.substr(cut));
    EXPECT_EQ(summary(pieces), expected) << cut;
  }
  OpenAiSseReader bytes;
  // Single bytes split every CR LF pair and the two-byte UTF-8 character across separate feed
  // calls.
  for (char c : stream) bytes.feed(std::string_view(&c, 1));
  EXPECT_EQ(summary(bytes), expected);
}

TEST(OpenAiSseReader, TextOfEveryParsedFrameIsKept) {
  // Text is taken even from frames that fail a check or come after [DONE].
  OpenAiSseReader reader;
  // The first frame has two choices; only "a" reaches content and "z" does not. "b" is still taken
  // from a frame with a user role, and "c" from a frame after [DONE].
  reader.feed(data_line(R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"z"}}]})") +
              chunk(R"({"role":"user","content":"b"})") + kDone + chunk(R"({"content":"c"})"));
  EXPECT_EQ(reader.content(), "abc");
  // first_error keeps only the earliest failure. The later role and after-[DONE] failures do not
  // replace it.
  EXPECT_EQ(reader.stream().first_error->display(), "multiple streamed choices are unsupported");
}

// A reply longer than one record keeps its own size once assembled, not the
// room the body's cap left while it arrived (a gibibyte by default).
TEST(OpenAiAssembler, ALongReplyKeepsOnlyItsText) {
  OpenAiAssembler assembler;
  const std::string piece(std::size_t{1} << 20, 'x');
  // Two 1 MiB pieces more than fit in kMaxRecordBytes make the reply larger than one record.
  const std::size_t pieces = kMaxRecordBytes / piece.size() + 2;
  for (std::size_t i = 0; i < pieces; ++i) assembler.feed(chunk(R"({"content":")" + piece + R"("})"));
  assembler.feed(chunk("{}", R"("stop")") + kDone);
  // finish() must succeed before reply() is read.
  ASSERT_TRUE(assembler.finish());
  const ChatReply reply = assembler.reply("m");
  EXPECT_EQ(reply.content.size(), pieces * piece.size());
  // A capacity under twice the size shows the content buffer is not left holding the body cap's
  // room.
  EXPECT_LT(reply.content.capacity(), 2 * reply.content.size());
}

}  // namespace
}  // namespace vorn::inference
