/*
 * Tests render_projection, which turns a stored request template plus a projection's message
 * entries into a provider request body for a named renderer. RenderFixture puts the template and
 * each message into a store that sits on a fault-injecting in-memory file system, which also
 * counts calls. The tests check byte-exact bodies for each renderer and the exact error text for
 * refused templates and messages. They also check that unknown renderer, schema or field
 * combinations fail before any store read, that template read errors surface before a renderer
 * mismatch, and that Session::record_rendered_request commits a body that its stored projection
 * re-renders.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/message_rules.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/typed_load.hpp"
#include "agent-harness/tests/session_fixtures.hpp"
#include "agent-harness/tests/store_fixtures.hpp"
#include "platform/testing/fault_env.hpp"
#include "platform/testing/memory_env.hpp"

namespace vorn::harness {
namespace {

using namespace vorn::harness::testing;

// A store on a counting file system, and projections whose template and
// messages are put into it as the session would put them.
class RenderFixture {
 public:
  // Stores the bytes as a source through the counting environment and returns its CID.
  frame::Cid put(std::string_view bytes) { return store.put_source(byte_view(bytes)).value(); }

  // Builds a schema-1 projection: the template is stored as given, and each message is compacted,
  // stored as a source, and entered with that CID in both CID fields, its role, and a span over
  // all of its bytes.
  Projection projection(std::string_view renderer, std::string_view field, std::string_view template_text,
                        std::string_view messages = "[]") {
    Projection made{1, std::string(renderer), std::string(field), put(template_text), {}};
    for (const json::Value& message : messages_of(messages)) {
      const std::string bytes = compact_json(message);
      const frame::Cid source = put(bytes);
      made.entries.push_back(Entry{source, source, message_role(message), frame::Span{0, bytes.size()}});
    }
    return made;
  }

  // Folds a failure into its display text, so each case compares one string whether it expects a
  // body or an error.
  std::string render(const Projection& projection) {
    auto body = render_projection(projection, store);
    return body ? *body : body.error().display();
  }

  // Counts the file reads and status queries seen by the environment; the tests use this to tell
  // whether rendering touched the store.
  std::size_t store_reads() const { return env.calls(fs::EnvCall::read_file) + env.calls(fs::EnvCall::status); }

  // The order matters because members initialise in declaration order: the fault layer wraps the
  // memory file system, and the store opens through the fault layer with a limit of 1 << 20 bytes.
  fs::MemoryEnv memory;
  fs::FaultEnv env{memory};
  FrameStore store = open_store_directory("/runs/store", 1 << 20, env).value();
};

// An OpenAI-style exchange: a system message, a user turn, an assistant tool call whose arguments
// are a JSON string, its tool result, and a second user turn.
constexpr const char* kToolExchange =
    R"([{"role":"system","content":"S"},{"role":"user","content":"T1"},)"
    R"({"role":"assistant","content":"","tool_calls":[{"id":"I","type":"function",)"
    R"("function":{"name":"N","arguments":"{\"path\":\"a.txt\"}"}}]},)"
    R"({"role":"tool","tool_call_id":"I","content":"R"},{"role":"user","content":"T2"}])";
// The Anthropic rendering of kToolExchange. The system message leaves the list and text becomes
// text blocks. The empty assistant text is dropped, and the argument string becomes an input
// object. The tool result is merged with T2 into one user message.
constexpr const char* kToolExchangeAnthropic =
    R"([{"content":[{"text":"T1","type":"text"}],"role":"user"},)"
    R"({"content":[{"id":"I","input":{"path":"a.txt"},"name":"N","type":"tool_use"}],"role":"assistant"},)"
    R"({"content":[{"content":"R","tool_use_id":"I","type":"tool_result"},{"text":"T2","type":"text"}],"role":"user"}])";
// Two instruction messages, then a user message and a function_call_output item; the Responses
// renderer splits these into instructions and input.
constexpr const char* kInstructionsAndItem =
    R"([{"role":"system","content":"A"},{"role":"developer","content":"B"},{"role":"user","content":"Q"},)"
    R"({"type":"function_call_output","call_id":"c","output":"F"}])";

struct RenderCase {
  const char* renderer;
  const char* field;
  const char* template_text;
  const char* messages;
  std::string expected;
};

// These bytes are hashed into the commitments of stored requests: a change
// here breaks every run recorded before it.
TEST(RenderProjection, BodiesAreByteExactForEveryRenderer) {
  const RenderCase cases[] = {
      {"json-messages-v1", "messages", R"({"model":"x","stream":true,"messages":[],"t":1.50})", "[]",
       R"({"messages":[],"model":"x","stream":true,"t":1.5})"},
      {"json-messages-v1", "input", R"({"input":[ ],"z":{"b":1,"a":"\u0001/"}})", R"([{"role":"user","content":"hi"}])",
       R"({"input":[{"content":"hi","role":"user"}],"z":{"a":"\u0001/","b":1}})"},
      {"openai-messages-v1", "messages", R"({"model":"m","messages":[]})",
       R"([{"role":"system","content":"A"},{"role":"system","content":"B"},{"role":"user","content":"Q"}])",
       R"({"messages":[{"content":"A\n\nB","role":"system"},{"content":"Q","role":"user"}],"model":"m"})"},
      {"anthropic-messages-v1", "messages", R"({"system":"old","messages":[],"max_tokens":64})", kToolExchange,
       std::string(R"({"max_tokens":64,"messages":)") + kToolExchangeAnthropic + R"(,"system":"S"})"},
      {"anthropic-messages-v1", "messages", R"({"system":"old","messages":[]})",
       R"([{"role":"user","content":"q"},{"role":"assistant","content":"x \n"}])",
       R"({"messages":[{"content":[{"text":"q","type":"text"}],"role":"user"},)"
       R"({"content":[{"text":"x","type":"text"}],"role":"assistant"}]})"},
      {"anthropic-messages-v1", "messages", R"({"system":"old","messages":[]})", "[]", R"({"messages":[]})"},
      {"responses-messages-v1", "input", R"({"instructions":"old","input":[],"model":"m"})", kInstructionsAndItem,
       R"({"input":[{"content":"Q","role":"user"},{"call_id":"c","output":"F","type":"function_call_output"}],)"
       R"("instructions":"A\n\nB","model":"m"})"},
      {"responses-messages-v1", "input", R"({"instructions":"old","input":[]})", "[]", R"({"input":[]})"},
  };
  for (const RenderCase& c : cases) {
    RenderFixture fixture;
    const Projection projection = fixture.projection(c.renderer, c.field, c.template_text, c.messages);
    EXPECT_EQ(fixture.render(projection), c.expected) << c.renderer << " " << c.template_text;
    // Rendering the same projection again must give the same bytes, so the first render leaves
    // nothing that changes the second.
    EXPECT_EQ(fixture.render(projection), c.expected) << "a second render differs";
  }
}

TEST(RenderProjection, TemplatesAndMessagesTheRenderersRefuse) {
  // Template faults are integrity errors: the named field must be an empty array at the top level
  // of an object, and each renderer takes only its own field name. Faults in the messages are
  // proposal errors, such as a system message after history or a null system content.
  const RenderCase cases[] = {
      {"json-messages-v1", "messages", "[]", "[]", "frame integrity: request template is not an object"},
      {"json-messages-v1", "messages", R"({"messages":[{}]})", "[]",
       "frame integrity: request template must contain an empty message array"},
      {"json-messages-v1", "messages", R"({"body":{"messages":[]}})", "[]",
       "frame integrity: request template must contain an empty message array"},
      {"json-messages-v1", "input", R"({"messages":[],"input":{}})", "[]",
       "frame integrity: request template must contain an empty message array"},
      {"openai-messages-v1", "input", R"({"input":[]})", "[]", "frame integrity: OpenAI chat rendering requires messages"},
      {"anthropic-messages-v1", "input", R"({"input":[]})", "[]", "frame integrity: Anthropic rendering requires messages"},
      {"responses-messages-v1", "messages", R"({"messages":[]})", "[]", "frame integrity: Responses rendering requires input"},
      {"anthropic-messages-v1", "messages", R"({"messages":[]})", R"([{"role":"user","content":[{"type":"text"}]}])",
       "frame integrity: Anthropic source rendering requires canonical text messages; use the native request path for "
       "structured content"},
      {"openai-messages-v1", "messages", R"({"messages":[]})",
       R"([{"role":"user","content":"Q"},{"role":"system","content":"A"}])",
       "invalid proposal: invalid OpenAI chat message order: system messages must precede conversation history"},
      {"anthropic-messages-v1", "messages", R"({"messages":[]})",
       R"([{"role":"system","content":"A"},{"role":"system","content":null}])",
       "invalid proposal: invalid Anthropic system message: content must be text before coalescing"},
  };
  for (const RenderCase& c : cases) {
    RenderFixture fixture;
    EXPECT_EQ(fixture.render(fixture.projection(c.renderer, c.field, c.template_text, c.messages)), c.expected)
        << c.renderer << " " << c.template_text << " " << c.messages;
  }

  RenderFixture fixture;
  // Text after valid JSON fails to parse; only the prefix and the position phrase are checked, not
  // the parser's full wording.
  const std::string unreadable = fixture.render(fixture.projection("json-messages-v1", "messages", "{} x"));
  EXPECT_TRUE(unreadable.starts_with("frame integrity: ") && unreadable.contains(" at line 1 column ")) << unreadable;
}

TEST(RenderProjection, UnknownProjectionsAreRefusedBeforeAnyStoreRead) {
  struct Unsupported {
    std::uint32_t schema;
    const char* renderer;
    const char* field;
  };
  // Each case differs from a supported projection in exactly one way: schema 2 or 0, renderer
  // case, renderer version or suffix, field case, or a field the renderer does not take.
  const Unsupported cases[] = {
      {2, "json-messages-v1", "messages"},         {0, "openai-messages-v1", "messages"},
      {1, "OpenAI-messages-v1", "messages"},       {1, "openai-messages-v2", "messages"},
      {1, "anthropic-messages", "messages"},       {1, "json-messages-v1", "Messages"},
      {1, "responses-messages-v1", "instructions"},
  };
  for (const auto& [schema, renderer, field] : cases) {
    RenderFixture fixture;
    Projection projection = fixture.projection(renderer, field, R"({"messages":[]})");
    // Set after building, since projection() always writes schema 1.
    projection.schema = schema;
    // Counted after the fixture's own writes, so only the calls made by the render are compared.
    const std::size_t reads = fixture.store_reads();
    EXPECT_EQ(fixture.render(projection), "frame integrity: unsupported projection renderer or schema") << renderer;
    // Unchanged counts show the refusal comes before any file read or status query.
    EXPECT_EQ(fixture.store_reads(), reads) << renderer;
  }
}

TEST(RenderProjection, TemplateReadFailuresComeBeforeARendererMismatch) {
  RenderFixture fixture;
  // openai-messages-v1 with field input would be refused as a mismatch, so a storage error here
  // shows that the template is read first.
  Projection projection = fixture.projection("openai-messages-v1", "input", R"({"input":[]})");
  const frame::Cid stored = projection.template_;
  projection.template_ = frame::cid_for_raw_bytes(byte_view(std::string_view("never stored")));
  // The render passes on the store's own read error for the missing template unchanged.
  EXPECT_EQ(fixture.render(projection), outcome(fixture.store.read_source_verified(projection.template_)));
  EXPECT_TRUE(fixture.render(projection).starts_with("frame storage: ")) << fixture.render(projection);

  projection.template_ = stored;
  // EIO is injected for read_file calls from the one after those already made, so reading the
  // stored template fails and the mismatch is still never reached.
  fixture.env.fail_from(fs::EnvCall::read_file, fixture.env.calls(fs::EnvCall::read_file) + 1, EIO);
  EXPECT_EQ(fixture.render(projection), "frame storage: Input/output error (os error 5)");
}

TEST(RenderProjection, RenderedRequestsCommitTheProviderBody) {
  struct Format {
    const char* format;
    const char* renderer;
    const char* body;
    const char* messages;
    std::string expected;
  };
  // Each body lacks the message field or holds a stale value in the field the renderer sets, yet
  // the committed body carries the rendered messages and replaces the stale values.
  const Format formats[] = {
      {"openai", "openai-messages-v1", R"({"model":"m"})",
       R"([{"role":"system","content":"A"},{"role":"system","content":"B"},{"role":"user","content":"Q"}])",
       R"({"messages":[{"content":"A\n\nB","role":"system"},{"content":"Q","role":"user"}],"model":"m"})"},
      {"anthropic", "anthropic-messages-v1", R"({"model":"m","system":"stale"})", kToolExchange,
       std::string(R"({"messages":)") + kToolExchangeAnthropic + R"(,"model":"m","system":"S"})"},
      {"responses", "responses-messages-v1", R"({"model":"m","input":"replaced"})", kInstructionsAndItem,
       R"({"input":[{"content":"Q","role":"user"},{"call_id":"c","output":"F","type":"function_call_output"}],)"
       R"("instructions":"A\n\nB","model":"m"})"},
  };
  for (const Format& f : formats) {
    Session session = fresh_session();
    // Records a request from a body, a format name and messages; the commit names the body, the
    // request record and the projection.
    const auto commit = session.record_rendered_request(json_of(f.body), f.format, messages_of(f.messages));
    ASSERT_TRUE(commit) << f.format << ": " << outcome(commit);
    EXPECT_EQ(commit->body, f.expected) << f.format;
    const RequestRecord request = load_request_record(session.store(), commit->request).value();
    // The request's commitment is the raw CID of exactly the committed bytes.
    EXPECT_EQ(request.commitment, frame::cid_for_raw_bytes(byte_view(commit->body))) << f.format;
    const Projection projection = load_projection(session.store(), commit->projection).value();
    EXPECT_EQ(projection.renderer, f.renderer);
    // Rendering the stored projection reproduces the committed body, so the request can be
    // re-derived from its records alone.
    EXPECT_EQ(render_projection(projection, session.store()).value(), commit->body) << f.format;
  }
}

}  // namespace
}  // namespace vorn::harness
