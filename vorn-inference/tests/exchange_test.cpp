/*
 * Tests the exchange layer of the local backends. It covers Ollama NDJSON folding and its
 * failures, request bodies and usage extraction for Ollama and vLLM, and the shared send and read
 * steps against a scripted loopback server, mostly under a manual clock. It also covers the body
 * and record size caps, memory use while long replies are assembled, readers fed the body in
 * arbitrary pieces, and duration formatting. The memory tests run in child processes through
 * EXPECT_EXIT, so that an address-space limit or a reset peak resident size affects only that
 * child.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/http/tests/loopback_server.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/testing/block_on.hpp"
#include "vorn-inference/src/chat_exchange.hpp"
#include "vorn-inference/src/openai_assemble.hpp"
#include "vorn-inference/src/exchange.hpp"
#include "vorn-inference/src/ollama_stream.hpp"

namespace vorn::inference {
namespace {

using namespace std::chrono_literals;
using http::testing::LoopbackServer;

// Each case pairs a body with the one object it folds into. The content of every frame is
// concatenated into the terminal frame's message, the terminal frame's other fields are kept, and
// keys come out in sorted order.
TEST(OllamaStream, FoldsEveryFramesContentIntoTheTerminalFrame) {
  const struct {
    std::string body, folded;
  } cases[] = {
      {R"({"message":{"content":"Hel"},"done":false})"
       "\n"
       R"({"message":{"content":"lo"},"done":false})"
       "\n"
       R"({"message":{"content":""},"done":true,"eval_count":7})"
       "\n",
       R"({"done":true,"eval_count":7,"message":{"content":"Hello"}})"},
      // CR LF endings, blank and white-space lines, a last line without a feed.
      {"{\"message\":{\"content\":\"a\"},\"done\":false}\r\n\r\n \t\n"
       "{\"message\":null,\"done\":false}\r\n{\"done\":true,\"error\":null,\"x\":[1]}\n\n  ",
       R"({"done":true,"error":null,"message":{"content":"a"},"x":[1]})"},
      {R"({"done":true,"message":{"role":"assistant","content":null}})",
       R"({"done":true,"message":{"content":"","role":"assistant"}})"},
  };
  for (const auto& c : cases) {
    auto frame = parse_ollama_ndjson(c.body);
    ASSERT_TRUE(frame.has_value()) << c.body << " -> " << frame.error().display();
    // The fold is compared as text, so key order and number spelling are part of what is checked.
    EXPECT_EQ(json::json_value_to_text(*frame), c.folded);
  }
}

// Each malformed body is paired with its error text. Record numbers count blank lines, since
// "{\"done\":false}\n\n{abc\n" fails at record 3. After the terminal frame, any further record
// fails, even the bare number 7.
TEST(OllamaStream, Failures) {
  const struct {
    std::string body, message;
  } cases[] = {
      {"{\"done\":true}\n{\"done\":false}", "Ollama stream continued after its terminal frame"},
      {"{\"done\":true}\n7", "Ollama stream continued after its terminal frame"},
      {"{\"done\":true}\n{abc", "invalid Ollama stream record 2: "},
      {"{\"done\":false}\n\n{abc\n", "invalid Ollama stream record 3: "},
      {"{\"done\":false} x", "invalid Ollama stream record 1: "},
      {"[1]", "Ollama stream frame is not an object"},
      {R"({"error":"boom","done":true})", "Ollama response error: boom"},
      {R"({"error":{"code":1,"at":"x"}})", R"(Ollama response error: {"at":"x","code":1})"},
      {R"({"message":"hi","done":false})", "Ollama stream message is not an object"},
      {R"({"message":{"content":5},"done":false})", "Ollama stream content is not a string"},
      {R"({"done":"true"})", "Ollama stream frame has no boolean done marker"},
      {R"({"done":1})", "Ollama stream frame has no boolean done marker"},
      {R"({"message":{}})", "Ollama stream frame has no boolean done marker"},
      {"\n\n", "Ollama stream ended before done"},
      {"", "Ollama stream ended before done"},
      {R"({"message":null,"done":true})", "Ollama stream message is not an object"},
      {"{\"done\":true,\"x\":\"\xff\"}", "invalid Ollama stream UTF-8: invalid utf-8 sequence of 1 bytes from index 18"},
  };
  for (const auto& c : cases) {
    auto frame = parse_ollama_ndjson(c.body);
    ASSERT_FALSE(frame.has_value()) << c.body;
    const std::string shown = frame.error().display();
    // A message ending in ": " is only a prefix, because the JSON reader's detail after it is not
    // pinned; the check still requires some text after the prefix.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(shown.starts_with(c.message) && shown.size() > c.message.size()) << c.body << " -> " << shown;
    } else {
      EXPECT_EQ(shown, c.message) << c.body;
    }
    // Only an error the server reported counts as the provider's.
    EXPECT_EQ(is_provider_error(frame.error()), c.message.starts_with("Ollama response error")) << c.body;
  }
}

// The Ollama body always carries options, null without max_tokens and {num_predict: n} with it,
// and stream is always true, even for an empty request and model.
TEST(OllamaExchange, BodiesAndUsage) {
  ChatRequest request{{{"user", "hi"}}, std::nullopt};
  EXPECT_EQ(json::json_value_to_text(ollama_chat_body(request, "m")),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"m","options":null,"stream":true})");
  request.max_tokens = 256;
  EXPECT_EQ(json::json_value_to_text(ollama_chat_body(request, "m")),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"m","options":{"num_predict":256},"stream":true})");
  EXPECT_EQ(json::json_value_to_text(ollama_chat_body(ChatRequest{}, "")),
            R"({"messages":[],"model":"","options":null,"stream":true})");

  const struct {
    std::string frame;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> usage;
  } cases[] = {
      {R"({"prompt_eval_count":12,"eval_count":7})", std::pair{12u, 7u}},
      {R"({"prompt_eval_count":4294967298,"eval_count":0})", std::pair{2u, 0u}},
      {R"({"prompt_eval_count":12,"eval_count":7.0})", std::nullopt},
      {R"({"prompt_eval_count":-1,"eval_count":7})", std::nullopt},
      {R"({"prompt_eval_count":"12","eval_count":7})", std::nullopt},
      {R"({"eval_count":7})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto usage = ollama_usage(*json::parse(c.frame));
    ASSERT_EQ(usage.has_value(), c.usage.has_value()) << c.frame;
    if (usage) {
      EXPECT_EQ(std::pair(usage->prompt_tokens, usage->completion_tokens), *c.usage) << c.frame;
    }
  }
}

TEST(VllmExchange, BodiesAndReplies) {
  // The vLLM body has max_tokens only when it is set, and it always asks for usage in the stream.
  ChatRequest request{{{"user", "hi"}}, 64};
  EXPECT_EQ(json::json_value_to_text(vllm_chat_body(request, "m")),
            R"({"max_tokens":64,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,)"
            R"("stream_options":{"include_usage":true}})");
  request.max_tokens.reset();
  EXPECT_EQ(json::json_value_to_text(vllm_chat_body(request, "m")),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,)"
            R"("stream_options":{"include_usage":true}})");

  const struct {
    std::string completion, content, model;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> usage;
  } cases[] = {
      {R"({"choices":[{"message":{"content":"hi"}}],"model":"served"})", "hi", "served", std::nullopt},
      {R"({"choices":[{"message":{"content":"<think>plan</think>answer"}}],"model":null})", "answer", "conf",
       std::nullopt},
      {R"({"choices":[],"model":""})", "", "", std::nullopt},
      {R"({"choices":[{"message":null}],"usage":{"prompt_tokens":10,"completion_tokens":3}})", "", "conf",
       std::pair{10u, 3u}},
      {R"({"choices":[{"message":{"content":5}}],"usage":{"prompt_tokens":10,"completion_tokens":3.0}})", "", "conf",
       std::nullopt},
      {R"({"usage":{"prompt_tokens":10}})", "", "conf", std::nullopt},
      {"[1]", "", "conf", std::nullopt},
  };
  for (const auto& c : cases) {
    const ChatReply reply = vllm_reply(*json::parse(c.completion), "conf");
    EXPECT_EQ(reply.content, c.content) << c.completion;
    EXPECT_EQ(reply.model_id, c.model) << c.completion;
    ASSERT_EQ(reply.usage.has_value(), c.usage.has_value()) << c.completion;
    if (reply.usage) {
      EXPECT_EQ(std::pair(reply.usage->prompt_tokens, reply.usage->completion_tokens), *c.usage) << c.completion;
    }
  }
}

// The shared steps against a scripted server, with a request timeout T of
// 300 ms on the runtime's clock: the send deadline, the idle window and the
// whole-body limit of 5 T.
class SharedSteps : public ::testing::Test {
 protected:
  // T is the client's read timeout, the default send deadline and the idle window given to
  // read_body_with_deadlines.
  static constexpr auto kT = 300ms;

  // Sends an empty JSON object, reads the body through an OllamaStreamReader and returns its
  // folded frame; an error from either step is returned as is.
  static rt::Task<std::expected<json::Value, core::ErrorChain>> exchange_task(
      std::string url, std::chrono::milliseconds send_within = kT) {
    auto client = http::Client::build({.read_timeout = kT});
    const json::Value body(json::Object{});
    auto response =
        co_await send_with_deadline(*client, std::move(url), body, std::nullopt, rt::now() + send_within, "Ollama");
    if (!response) co_return std::unexpected(std::move(response.error()));
    OllamaStreamReader reader;
    auto read = co_await read_body_with_deadlines(std::move(*response), "Ollama", kT, reader);
    if (!read) co_return std::unexpected(std::move(read.error()));
    co_return reader.folded();
  }

  // Runs on real time; it is used only where the server answers at once.
  static std::expected<json::Value, core::ErrorChain> exchange(const LoopbackServer& server) {
    return rt::block_on(exchange_task(server.url("/api/chat")));
  }
};

// The server never answers. The manual clock moves 10 ms per step until the task is ready, and at
// least the 100 ms send deadline must pass before the task fails.
TEST_F(SharedSteps, NoHeadersBeforeTheSendDeadline) {
  LoopbackServer server([](int fd, const std::string&) { LoopbackServer::peer_closes(fd, 60s); });
  rt::testing::ManualClock clock;
  auto got = rt::start(exchange_task(server.url("/api/chat"), 100ms));
  EXPECT_GE(rt::testing::advance_until_ready(clock, got, 10ms), 100ms);
  const auto outcome = got.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().display(), "local inference request failed: deadline elapsed");
}

// Headers and one frame arrive, then nothing more of the 100 promised bytes; the call must end
// only after at least T of idle time.
TEST_F(SharedSteps, AStalledBodyEndsWithTheIdleWindow) {
  LoopbackServer server([](int fd, const std::string&) {
    LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"done\":false}\n");
    LoopbackServer::peer_closes(fd, 60s);
  });
  rt::testing::ManualClock clock;
  auto got = rt::start(exchange_task(server.url("/api/chat")));
  EXPECT_GE(rt::testing::advance_until_ready(clock, got, 10ms), kT);
  const auto outcome = got.get();
  ASSERT_FALSE(outcome.has_value());
  // Whichever of the idle window and the client's equal read timeout is seen first.
  const std::string shown = outcome.error().display();
  EXPECT_TRUE(shown == "Ollama request failed reading response: deadline has elapsed" ||
              shown == "Ollama request failed reading response: error reading a body from connection: operation timed out")
      << shown;
}

// Each chunk arrives within the idle window (the clock moves 100 ms between
// two chunks), yet the whole body must end within 5 T of its headers.
TEST_F(SharedSteps, AStreamThatNeverFinishesEndsAtFiveTimesT) {
  // client_gone stops the server's loop once the client has given up, so the server thread can
  // return.
  std::atomic<bool> client_gone{false};
  LoopbackServer server([&](int fd, const std::string&) {
    // Each chunk "1\r\n\n\r\n" carries a single newline, a blank line the reader skips, so the
    // stream keeps arriving but never reaches its terminal frame.
    if (!LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    while (!client_gone && LoopbackServer::send_all(fd, "1\r\n\n\r\n")) std::this_thread::sleep_for(2ms);
  });
  rt::testing::ManualClock clock;
  auto got = rt::start(exchange_task(server.url("/api/chat")));
  // The clock moves 100 ms per wait, and `moved` is the total it was advanced before the task was
  // ready.
  const auto moved = rt::testing::advance_per_wait(clock, got, 100ms);
  client_gone = true;
  EXPECT_GE(moved, 5 * kT);
  EXPECT_LE(moved, 5 * kT + 200ms);  // the headers came within the first two steps
  const auto outcome = got.get();
  ASSERT_FALSE(outcome.has_value());
  const std::string shown = outcome.error().display();
  EXPECT_TRUE(shown == "Ollama request failed reading response: deadline has elapsed" ||
              shown.starts_with("Ollama request failed reading response: total read deadline elapsed (each chunk "
                                "arrived within the 300ms idle window, but the stream never finished)"))
      << shown;
}

// Each reply sends fewer bytes than its Content-Length. A complete terminal frame in a 2xx body
// still fails on the read error. A provider error already in the body comes first and the read
// failure is appended, giving depth 2. A non-2xx body shows invalid UTF-8 as U+FFFD. A complete
// 404 body gives only the status and the body.
TEST_F(SharedSteps, ABodyThatBreaksOff) {
  const struct {
    std::string reply, message;
    bool provider;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n{\"done\":true}\n",
       "Ollama request failed reading response: error reading a body from connection: ", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n{\"error\":\"boom\",\"done\":true}\n",
       "Ollama response: Ollama response error: boom; response body read failure: error reading a body from "
       "connection: ",
       true},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 99\r\n\r\ncut \xff",
       "Ollama returned 503 Service Unavailable: cut \xEF\xBF\xBD; response body read failure: error reading a body "
       "from connection: ",
       false},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 14\r\n\r\n{\"error\":\"x\"}\n",
       "Ollama returned 404 Not Found: {\"error\":\"x\"}\n", false},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](int fd, const std::string&) { LoopbackServer::send_all(fd, c.reply); });
    auto got = exchange(server);
    ASSERT_FALSE(got.has_value()) << c.reply;
    EXPECT_TRUE(got.error().display().starts_with(c.message)) << got.error().display();
    // The server's own report stays reachable below the context.
    EXPECT_EQ(is_provider_error(got.error()), c.provider) << c.reply;
    EXPECT_EQ(got.error().depth(), c.provider ? 2u : 1u) << c.reply;
  }
}

// A reply too large to read is fetched once: asking again would only bring
// the same reply. The cap is 4 KiB here; an error body is held to 8 MiB.
TEST(Exchanges, AReplyPastTheCapIsNotRetried) {
  // The vLLM stream is built past 8192 bytes, twice the 4096-byte cap given to the backend below;
  // `frames` is the Ollama counterpart.
  const std::string frame = "data: {\"choices\":[{\"delta\":{\"content\":\"xxxxxxxxxxxxxxxx\"}}]}\n";
  std::string stream;
  while (stream.size() < 8192) stream += frame;
  std::string line = "{\"message\":{\"content\":\"xxxxxxxxxxxxxxxx\"},\"done\":false}\n";
  std::string frames;
  while (frames.size() < 8192) frames += line;
  // Ten bytes more than an error body may keep, so the message must end at kMaxRecordBytes bytes
  // of it.
  const std::string big_error(kMaxRecordBytes + 10, 'e');
  const auto reply = [](std::string_view status, const std::string& body) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\n\r\n{}", status, body.size(), body);
  };
  const struct {
    BackendKind kind;
    std::string reply, message;
  } cases[] = {
      {BackendKind::vllm, reply("200 OK", stream),
       "vLLM request failed reading response: error reading a body from connection: response body is larger than "
       "4096 bytes"},
      {BackendKind::ollama, reply("200 OK", frames),
       "Ollama request failed reading response: error reading a body from connection: response body is larger than "
       "4096 bytes"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](int fd, const std::string&) { LoopbackServer::send_all(fd, c.reply); });
    LocalBackend record = *new_local_backend(server.url(""), "m", std::nullopt, kRequestTimeout, 4096);
    // With no base delay, any retry would be immediate, so the accepted() count checks the retry
    // decision and not timing.
    record.retry_policy.base_delay = 0ms;
    const LocalKindBackend backend(c.kind, std::make_shared<const LocalBackend>(std::move(record)));
    auto got = rt::block_on(backend.complete(ChatRequest{{{"user", "hi"}}, std::nullopt}));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.message);
    // One accepted connection means the backend did not ask again.
    EXPECT_EQ(server.accepted(), 1);
  }
  // An error body past what the message keeps: its first 8 MiB are shown.
  LoopbackServer server([&](int fd, const std::string&) {
    LoopbackServer::send_all(fd, reply("503 Service Unavailable", big_error));
  });
  LocalBackend record = *new_local_backend(server.url(""), "m");
  record.retry_policy.base_delay = 0ms;
  const LocalKindBackend backend(BackendKind::vllm, std::make_shared<const LocalBackend>(std::move(record)));
  // This backend gets no 4096-byte cap, so the error body is held by kMaxRecordBytes alone; the
  // message shows that many bytes, then the read failure naming the same limit.
  auto got = rt::block_on(backend.complete(ChatRequest{}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display(),
            fmt::format("vLLM returned 503 Service Unavailable: {}; response body read failure: error reading a "
                        "body from connection: response body is larger than {} bytes",
                        big_error.substr(0, kMaxRecordBytes), kMaxRecordBytes));
  EXPECT_EQ(server.accepted(), 1);
}

// A figure of /proc/self/status in bytes: "VmSize" (the address space),
// "VmRSS" (the resident set) or "VmHWM" (its peak).
std::uint64_t process_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line[field.size()] == ':') return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// A reply longer than one record asks for room as it grows, not for all that
// the body's cap (a gibibyte) could still bring: a process whose address
// space is limited to a modest amount past what it uses completes a 9 MB
// reply of either kind. Run in a process of its own, which sets the limit.
TEST(Exchanges, ALongReplyFitsALimitedAddressSpace) {
  // The threadsafe style starts the child by running the test binary again, since this process
  // already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [] {
    const std::string delta(1024, 'a');
    // Repeats 1 KiB content deltas until the body is at least `bytes` long, then ends it with that
    // kind's terminal frame, and for vLLM the [DONE] line.
    const auto body_of = [&](BackendKind kind, std::size_t bytes) {
      std::string body;
      while (body.size() < bytes) {
        body += kind == BackendKind::ollama ? R"({"message":{"content":")" + delta + "\"},\"done\":false}\n"
                                            : R"(data: {"choices":[{"delta":{"content":")" + delta + "\"}}]}\n\n";
      }
      body += kind == BackendKind::ollama
                  ? "{\"done\":true}\n"
                  : "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
      return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
    };
    const std::string replies[2][2] = {
        {body_of(BackendKind::ollama, 2000), body_of(BackendKind::ollama, 9'500'000)},
        {body_of(BackendKind::vllm, 2000), body_of(BackendKind::vllm, 9'500'000)},
    };
    LoopbackServer server([&](int fd, const std::string& head) {
      // The first index is 1 for requests on a /v1/ path, which vLLM uses, and 0 otherwise; the
      // second index picks the long reply when the path holds /long/.
      const int kind = head.find("/v1/") != std::string::npos;
      LoopbackServer::send_all(fd, replies[kind][head.find("/long/") != std::string::npos]);
    });
    const auto content_size = [&](BackendKind kind, std::string_view path) -> std::size_t {
      const LocalKindBackend backend(kind, new_local_backend(server.url(path), "m"));
      auto got = rt::block_on(backend.complete(ChatRequest{{{"user", "hi"}}, std::nullopt}));
      // A failed call counts as size 0, so a failure turns into one of the exit codes below.
      return got ? got->content.size() : 0;
    };
    // Short replies first, so that the threads of the client and the
    // runtime are there before the limit is set.
    for (BackendKind kind : {BackendKind::ollama, BackendKind::vllm}) {
      if (content_size(kind, "/short") == 0) std::exit(2);
    }
    // The soft limit is the current address space plus 512 MiB, far below the gibibyte body cap a
    // reader might otherwise reserve for.
    const rlimit limit{process_bytes("VmSize") + (std::uint64_t{512} << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
    for (BackendKind kind : {BackendKind::ollama, BackendKind::vllm}) {
      // The long bodies are 9.5 MB including JSON framing; their content must reach 9,000,000
      // bytes.
      if (content_size(kind, "/long") < 9'000'000) std::exit(1);
    }
    std::exit(0);
  };
  // The child's exit codes are 0 for a pass, 1 for a short long reply, 2 for a failed short reply
  // and 3 when setrlimit failed.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// A long reply is assembled in about its own size, not in twice it as a
// string that moves to a block twice as large would take; its pieces are
// 1 MiB, so that such a string would have just moved when the text ends.
// Each reader in a process of its own, whose peak resident size is reset.
// (The sanitizers keep freed memory, so a bound on it only holds without them.)
TEST(Exchanges, ALongReplyIsAssembledInAboutItsOwnSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "resident sizes mean little under AddressSanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string piece(std::size_t{1} << 20, 'a');
  // The text is 129 pieces of 1 MiB each. A doubling string fills at 128 MiB and would move to a
  // 256 MiB block for the last piece, briefly holding 384 MiB, while the bound is 1.5 × 129 =
  // 193.5 MiB.
  constexpr std::size_t kText = std::size_t{129} << 20;
  // Exits with 0 when `assemble` gave the whole text and took less than 1.5
  // times its size at its peak.
  const auto check = [&](auto&& assemble) {
    // On Linux, writing "5" to clear_refs resets VmHWM, so the later peak reflects only this
    // assembly.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = process_bytes("VmRSS");
    const ChatReply reply = assemble();
    // The growth is the peak after assembly less the resident size before it, so memory held
    // before the reader started is not counted.
    const std::uint64_t growth = process_bytes("VmHWM") - before;
    std::exit(reply.content.size() == kText && growth < kText * 3 / 2 ? 0 : 1);
  };
  EXPECT_EXIT(check([&] {
                OllamaStreamReader reader;
                const std::string line = R"({"message":{"content":")" + piece + "\"},\"done\":false}\n";
                // Fed 129 times, once per MiB of text, each line carrying one piece.
                for (std::size_t fed = 0; fed < kText; fed += piece.size()) reader.feed(line);
                reader.feed("{\"done\":true}\n");
                if (!reader.finish()) std::exit(2);
                return reader.reply("m");
              }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(check([&] {
                OpenAiAssembler assembler;
                const std::string line = R"(data: {"choices":[{"delta":{"content":")" + piece + "\"}}]}\n\n";
                for (std::size_t fed = 0; fed < kText; fed += piece.size()) assembler.feed(line);
                assembler.feed("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n");
                if (!assembler.finish()) std::exit(2);
                return assembler.reply("m");
              }),
              ::testing::ExitedWithCode(0), "");
}

// A reply that the reasoning is taken out of holds storage for what it
// shows, not for the reasoning it arrived with.
TEST(Exchanges, AReplyWithoutItsReasoningHoldsOnlyWhatItShows) {
  // One MiB of reasoning inside think tags, followed by a 1000-byte answer.
  const std::string thinking = "<think>" + std::string(std::size_t{1} << 20, 't') + "</think>";
  const std::string answer(1000, 'a');
  OllamaStreamReader ollama;
  ollama.feed(R"({"message":{"content":")" + thinking + "\"},\"done\":false}\n" + R"({"message":{"content":")" +
              answer + "\"},\"done\":true}\n");
  ASSERT_TRUE(ollama.finish());
  OpenAiAssembler openai;
  openai.feed(R"(data: {"choices":[{"delta":{"content":")" + thinking + "\"}}]}\n" +
              R"(data: {"choices":[{"delta":{"content":")" + answer + "\"},\"finish_reason\":\"stop\"}]}\n" +
              "data: [DONE]\n");
  ASSERT_TRUE(openai.finish());
  // Each reply looked at where it lies: a copy would have storage of its own size.
  const ChatReply replies[] = {ollama.reply("m"), openai.reply("m")};
  for (const ChatReply& reply : replies) {
    EXPECT_EQ(reply.content, answer);
    // The content must sit in storage under twice its size; released_room shrinks any text whose
    // capacity is more than double its length.
    EXPECT_LT(reply.content.capacity(), 2 * answer.size());
  }
}

// Records too long to read into a value fail, whatever comes after them.
TEST(Exchanges, RecordsPastTheRecordLimitFail) {
  // kMaxRecordBytes spaces. With "x" after them, a record exceeds the limit by one byte, and
  // "data: " in front of them exceeds it by six.
  const std::string longest(kMaxRecordBytes, ' ');
  const struct {
    std::string body, ollama, openai;
  } cases[] = {
      {"{\"done\":false}\n" + longest + "x\n{\"done\":true}\n",
       fmt::format("Ollama stream record 2 is larger than {} bytes", kMaxRecordBytes),
       fmt::format("OpenAI response is larger than {} bytes", kMaxRecordBytes)},
      {"data: " + longest + "\ndata: [DONE]\n", fmt::format("Ollama stream record 1 is larger than {} bytes", kMaxRecordBytes),
       fmt::format("OpenAI stream has a line larger than {} bytes", kMaxRecordBytes)},
  };
  for (const auto& c : cases) {
    const auto ollama = parse_ollama_ndjson(c.body);
    ASSERT_FALSE(ollama.has_value());
    EXPECT_EQ(ollama.error().display(), c.ollama);
    // The OpenAI assembler reports the first body as an oversized whole response, since it has no
    // data lines, and the second as an oversized stream line.
    const auto openai = assemble_openai_response(c.body);
    ASSERT_FALSE(openai.has_value());
    EXPECT_EQ(openai.error().display(), c.openai);
  }
  // Just within the limit, a record is read.
  EXPECT_TRUE(parse_ollama_ndjson(longest.substr(15) + "{\"done\":true}").has_value());
}

// Fed in pieces cut anywhere, a reader gives what the whole body gives.
TEST(Exchanges, ReadersTakeTheBodyInAnyPieces) {
  // The bodies hold multi-byte UTF-8 characters, so some cuts land inside one; several end in
  // truncated or invalid bytes, so error results are compared too.
  const std::string bodies[] = {
      "{\"message\":{\"content\":\"h\xC3\xA9\"},\"done\":false}\r\n\n{\"done\":true,\"eval_count\":1}",
      "{\"done\":true}\n{abc\n\xC3",
      "data: {\"id\":\"a\",\"choices\":[{\"delta\":{\"content\":\"\xE2\x82\xAC\"},\"finish_reason\":\"stop\"}]}\r\n"
      "data: [DONE]",
      " \xC2\xA0 {\"choices\":[]}\n",
      "data: {\"error\":{\"code\":503}}\n\xFF",
  };
  const auto shown = [](const auto& result) {
    return result ? json::json_value_to_text(*result) : "error: " + result.error().display();
  };
  for (const std::string& body : bodies) {
    const std::string ollama = shown(parse_ollama_ndjson(body));
    const std::string openai = shown(assemble_openai_response(body));
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      OllamaStreamReader reader;
      OpenAiAssembler assembler;
      // The first piece whole, the rest a byte at a time.
      for (std::size_t at = 0; at < body.size(); at = at < cut ? cut : at + 1) {
        const std::string_view piece = std::string_view(body).substr(at, at < cut ? cut - at : 1);
        reader.feed(piece);
        assembler.feed(piece);
      }
      // The value is built only when finish() succeeded; otherwise its error stands for the
      // result.
      const auto then = [](std::expected<void, core::ErrorChain> judged, auto value) -> std::expected<json::Value, core::ErrorChain> {
        if (!judged) return std::unexpected(std::move(judged.error()));
        return value();
      };
      auto folded = then(reader.finish(), [&] { return reader.folded(); });
      auto completion = then(assembler.finish(), [&] { return assembler.completion(); });
      // Each cut must give exactly what the whole body gave, whether a value or an error text.
      EXPECT_EQ(shown(folded), ollama) << cut << ": " << body;
      EXPECT_EQ(shown(completion), openai) << cut << ": " << body;
    }
  }
}

// Whole seconds print as seconds and sub-second durations as milliseconds. Fractional seconds drop
// trailing zeros: 1500 ms is "1.5s" and 1005 ms is "1.005s".
TEST(Durations, AsTheRuntimeWritesThem) {
  EXPECT_EQ(duration_text(120s), "120s");
  EXPECT_EQ(duration_text(300ms), "300ms");
  EXPECT_EQ(duration_text(1500ms), "1.5s");
  EXPECT_EQ(duration_text(1005ms), "1.005s");
}

}  // namespace
}  // namespace vorn::inference
